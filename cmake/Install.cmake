# What `cmake --install` puts beneath the prefix (`make install`, and `make deb` for the package): the
# program and the demo game writers in the games folder, the script process's program and the plugins in
# the private folder, the desktop entry, icons, metadata and manual pages in the data folder. The program
# finds its private files from its own folder, so one build installs to any prefix.
set(games ${VELKORAN_INSTALL_GAMESDIR})
set(private ${VELKORAN_INSTALL_PRIVATEDIR})
set(data ${VELKORAN_INSTALL_DATADIR})
set(dist ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS velkoran RUNTIME DESTINATION ${games})
install(TARGETS velkoran-script RUNTIME DESTINATION ${private})
get_property(plugins GLOBAL PROPERTY VELKORAN_PLUGINS)
install(TARGETS ${plugins} LIBRARY DESTINATION ${private}/plugins)
# FFmpeg's log callback, which the FFmpeg plugins find beside them.
install(TARGETS velkoran_ffmpeg_log LIBRARY DESTINATION ${private}/plugins NAMELINK_SKIP)
# The demo game writers go on the PATH under the program's name (renamed, so stripped here, as
# `cmake --install --strip` strips the targets it installs by their own names).
foreach(demo tamrel-demo vrlenk-demo)
    install(PROGRAMS $<TARGET_FILE:${demo}> DESTINATION ${games} RENAME velkoran-${demo})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${games}/velkoran-${demo}\")
    endif()")
endforeach()

install(FILES ${dist}/org.velkoran.Velkoran.desktop DESTINATION ${data}/applications)
# The metadata names the project's site when the build has one, and the release (version, date and notes)
# debian/changelog's first entry.
set(VELKORAN_HOMEPAGE_ELEMENT "")
if(VELKORAN_PROJECT_SITE)
    set(VELKORAN_HOMEPAGE_ELEMENT "  <url type=\"homepage\">${VELKORAN_PROJECT_SITE}</url>\n")
endif()
configure_file(${dist}/org.velkoran.Velkoran.metainfo.xml.in ${PROJECT_BINARY_DIR}/org.velkoran.Velkoran.metainfo.xml
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/org.velkoran.Velkoran.metainfo.xml DESTINATION ${data}/metainfo)
install(FILES ${dist}/icons/velkoran.svg DESTINATION ${data}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
    install(FILES ${dist}/icons/velkoran-${size}.png DESTINATION ${data}/icons/hicolor/${size}x${size}/apps
            RENAME velkoran.png)
endforeach()
# The manual pages name the version and the month of its release (debian/changelog's).
foreach(page velkoran velkoran-tamrel-demo velkoran-vrlenk-demo)
    configure_file(${dist}/man/${page}.6.in ${PROJECT_BINARY_DIR}/man/${page}.6 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.6 DESTINATION ${data}/man/man6)
endforeach()

# Everything the install takes, and nothing else (not the tests): `make install` and `make deb` build it.
add_custom_target(velkoran_installed)
add_dependencies(velkoran_installed velkoran velkoran-script ${plugins} tamrel-demo vrlenk-demo)
