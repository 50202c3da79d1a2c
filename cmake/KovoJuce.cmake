# JUCE's modules compiled once into one static library (kovo_juce) that every JUCE-using target links.
include_guard(GLOBAL)

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled codec and image libraries: the system ones stand in.
pkg_check_modules(KOVO_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

add_library(kovo_juce STATIC)
target_link_libraries(kovo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_osc
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::KOVO_JUCE_SYSTEM_LIBS)

# The framework's own modules do not see the plug-in's name, so the JACK client is named here.
target_compile_definitions(kovo_juce PRIVATE JUCE_JACK_CLIENT_NAME="Kovo")
target_compile_definitions(kovo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_XRANDR=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
    INTERFACE
        $<TARGET_PROPERTY:kovo_juce,COMPILE_DEFINITIONS>)

# Consumers see the module headers and definitions without compiling the module sources again.
target_include_directories(kovo_juce INTERFACE $<TARGET_PROPERTY:kovo_juce,INCLUDE_DIRECTORIES>)

set_target_properties(kovo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
