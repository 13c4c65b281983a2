# The format writers the tests make their fixtures with, as a library of their own without the test
# framework, so the tools that make game folders (vrlenk-demo, tamrel-demo) write them with the same code.
# Included by the top-level CMakeLists.txt whether or not the tests are built.
set(VELKORAN_FORMAT_WRITER_SOURCES
    anim_frame_writer.cpp
    av_audio_encoder.cpp
    avi_writer.cpp
    demo_tool.cpp
    game_folder_builder.cpp
    lipsync_trailer_writer.cpp
    mult_writer.cpp
    rle_sprite_writer.cpp
    rss_archive_writer.cpp
    script_folder_writer.cpp
    subtitles_writer.cpp
    tamrel_demo_game.cpp
    tiff_writer.cpp
    vrlenk_anim_stream_writer.cpp
    vrlenk_demo_game.cpp
    vrlenk_graph_res_writer.cpp
    vrlenk_interface_pictures.cpp
    vrlenk_menu_screen_writer.cpp
    vrlenk_pe_writer.cpp
    vrlenk_quest_writer.cpp
    vrlenk_res_writer.cpp
    vrlenk_sounds_res_writer.cpp
    vrlenk_walk_grid_writer.cpp
    wav_writer.cpp
    writer_failure.cpp)
list(TRANSFORM VELKORAN_FORMAT_WRITER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(velkoran_format_writers STATIC ${VELKORAN_FORMAT_WRITER_SOURCES})
target_include_directories(velkoran_format_writers PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(velkoran_format_writers PUBLIC velkoran_platform velkoran_vrlenk_data velkoran_vrlenk_render PkgConfig::FFMPEG
                                              PRIVATE Freetype::Freetype velkoran_options ZLIB::ZLIB TIFF::TIFF)
