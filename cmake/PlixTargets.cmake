# Helpers that give every target the same language level, warnings and sanitizers,
# so that a folder's CMakeLists.txt stays three lines long.

function(plix_target_defaults target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(PLIX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(PLIX_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
endfunction()

# plix_add_library(name SOURCES a.cpp b.cpp DEPS lib1 lib2)
# The folder above the source tree is the include root: #include "core/Stream.h". Installed,
# the same paths lie under include/quorda. The static libraries are position-independent so
# that shared modules (the Designer plugin, a user's own shared library) can link them.
function(plix_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:include/quorda>)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
    plix_target_defaults(${name})
endfunction()

# plix_add_executable(name SOURCES main.cpp DEPS lib1)
function(plix_add_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    plix_target_defaults(${name})
endfunction()

# plix_add_test(name SOURCES a_test.cpp DEPS lib1 [TIMEOUT seconds])
# Tests share one main() that starts an offscreen QApplication and captures message boxes.
function(plix_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE plix_test_main ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    plix_target_defaults(${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                   # One variable only: a list would be split apart on its way to ctest.
                   # The shared main() sets QT_QPA_PLATFORM itself.
                   ENVIRONMENT "PLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
