# Every third-party library, found once here as an imported target.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL2 REQUIRED CONFIG)
# <SDL.h> would bring every x86 intrinsics header along (45,000 of its 81,000 lines); the few files that
# use intrinsics include their own.
set_property(TARGET SDL2::SDL2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
             SDL_DISABLE_IMMINTRIN_H SDL_DISABLE_MMINTRIN_H SDL_DISABLE_XMMINTRIN_H SDL_DISABLE_EMMINTRIN_H
             SDL_DISABLE_PMMINTRIN_H)
find_package(SDL2_ttf REQUIRED CONFIG)
find_package(SDL2_mixer REQUIRED CONFIG)
find_package(ZLIB REQUIRED)
find_package(TIFF REQUIRED)
find_package(CURL REQUIRED)
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)

# Debian's own Python, never a pyenv or virtualenv one that may come first in PATH: the release's CPython
# (3.11 on Debian 12, 3.13 on Debian 13).
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python used for the embedded interpreter" FORCE)
set(Python_FIND_VIRTUALENV STANDARD)
set(Python_FIND_STRATEGY LOCATION)
find_package(Python 3.11...<3.14 REQUIRED COMPONENTS Interpreter Development.Embed)

pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
# The encoder only writes test fixtures and benchmark input.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
# The voices' resampler alone: the program starts without the rest of FFmpeg, which its plugins load.
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample libavutil)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# Cover pictures: libpng and libjpeg-turbo (which also writes the tests' grey and CMYK pictures).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)

# libimgui.a needs SDL2, FreeType, stb_truetype and stb_rect_pack (Debian's build leaves them out of it) and
# dl after it on the link line. The two stb parts are compiled from libstb-dev's headers into a static
# library of ours, not taken from libstb.so, which the program would load before main at every start.
pkg_check_modules(IMGUI_PC REQUIRED imgui)
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
add_library(velkoran_imgui_stb STATIC ${PROJECT_SOURCE_DIR}/cmake/imgui_stb.c)
target_include_directories(velkoran_imgui_stb PRIVATE ${STB_INCLUDE_DIRS})
set_target_properties(velkoran_imgui_stb PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
add_library(velkoran_imgui INTERFACE)
target_include_directories(velkoran_imgui INTERFACE ${IMGUI_PC_INCLUDE_DIRS} ${STB_INCLUDE_DIRS})
# Its FreeType calls go to the forwarders of src/gui, which load FreeType with a plugin at the first font.
target_include_directories(velkoran_imgui INTERFACE $<TARGET_PROPERTY:Freetype::Freetype,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(velkoran_imgui INTERFACE ${IMGUI_LIBRARY} velkoran_gui_library_forwarders velkoran_imgui_stb
                                                SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})

if(VELKORAN_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(VELKORAN_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
