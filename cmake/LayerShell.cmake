# Optional: LayerShellQt, with which the tray panel opens at the bar on Wayland compositors that offer
# layer-shell (a layer surface anchored at the corner the tray was clicked in). It needs Qt 6.5's
# per-window shell integration and Qt's Wayland client internals (to ask whether the compositor offers the
# protocol). Without it the panel is an ordinary window on Wayland, as on Debian 12.
#   BRISVEL_LAYER_SHELL: ON where found.
set(BRISVEL_LAYER_SHELL OFF)
set(brisvel_layer_shell_missing "")
if(Qt6_VERSION VERSION_LESS 6.5)
    set(brisvel_layer_shell_missing "Qt ${Qt6_VERSION} is older than 6.5")
else()
    find_package(LayerShellQt 6 CONFIG QUIET)
    find_package(Qt6 QUIET COMPONENTS WaylandClient)
    # The targets of Qt's private modules exist also where their headers are not installed.
    get_target_property(brisvel_qt_core_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
    list(GET brisvel_qt_core_includes 0 brisvel_qt_core_include)
    get_filename_component(brisvel_qt_headers "${brisvel_qt_core_include}" DIRECTORY)
    if(NOT TARGET LayerShellQt::Interface)
        set(brisvel_layer_shell_missing "LayerShellQt 6 not found (Debian: liblayershellqtinterface-dev)")
    elseif(NOT TARGET Qt6::WaylandClientPrivate OR NOT EXISTS "${brisvel_qt_headers}/QtCore/${Qt6_VERSION}/QtCore/private"
           OR NOT EXISTS "${brisvel_qt_headers}/QtWaylandClient/${Qt6_VERSION}/QtWaylandClient/private/qwaylanddisplay_p.h")
        set(brisvel_layer_shell_missing
            "Qt's private headers not found (Debian: qt6-base-private-dev, qt6-wayland-private-dev, libxkbcommon-dev)")
    else()
        set(BRISVEL_LAYER_SHELL ON)
    endif()
endif()
if(BRISVEL_LAYER_SHELL)
    message(STATUS "Wayland tray panel: at the bar through layer-shell (LayerShellQt ${LayerShellQt_VERSION})")
else()
    message(STATUS "Wayland tray panel: an ordinary window (${brisvel_layer_shell_missing})")
endif()
