# Shared compile settings and helpers for every Tarvo target.

add_library(tarvo_options INTERFACE)
target_compile_options(tarvo_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(tarvo_options INTERFACE
    QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER
    TARVO_BUNDLE_ID="com.quaro.tarvo" TARVO_VERSION="${PROJECT_VERSION}")
target_include_directories(tarvo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(TARVO_WERROR)
    target_compile_options(tarvo_options INTERFACE -Werror)
endif()
if(TARVO_SANITIZE)
    target_compile_options(tarvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
    target_link_options(tarvo_options INTERFACE -fsanitize=address,undefined)
endif()

# tarvo_library(<folder-target> SOURCES ... PUBLIC_LIBS ... LIBS ...)
# One library per source folder, static unless TARVO_SHARED_LIBS asks for shared ones; it links the shared options publicly. A library links
# every library and package it includes: PUBLIC_LIBS those its headers include, which its users
# then compile against too, and LIBS (private) the ones only its sources include, so that no user
# compiles against a header it did not ask for.
function(tarvo_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;LIBS" ${ARGN})
    if(TARVO_SHARED_LIBS)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_link_libraries(${name} PUBLIC tarvo_options ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# tarvo_test(<name> SOURCES ... LIBS ... [GUI] [RESOURCE_LOCK <name>])
# A GoogleTest program run by CTest. Each test gets a fresh HOME and XDG tree from the
# shared test main; GUI tests get a QApplication on the offscreen platform. Tests that share a
# RESOURCE_LOCK never run at the same time as one another.
function(tarvo_test name)
    cmake_parse_arguments(ARG "GUI" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE tarvo_testmain_gui)
    else()
        target_link_libraries(${name} PRIVATE tarvo_testmain_core)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                   TIMEOUT 300 ${lock})
endfunction()

# tarvo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark or plain bench program.
function(tarvo_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tarvo_options ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
