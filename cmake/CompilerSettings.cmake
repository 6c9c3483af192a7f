set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports overlaps that do not exist inside std::string when it optimises (GCC bug 105329).
    add_compile_options(-Wno-restrict)
endif()
if(QORVANE_WERROR)
    add_compile_options(-Werror)
endif()

if(QORVANE_SANITIZE)
    # Only C++ is ours: the C test peer links libraries that are not instrumented.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=${QORVANE_SANITIZE};-fno-sanitize-recover=all>"
                        -fno-omit-frame-pointer)
    add_link_options($<$<LINK_LANGUAGE:CXX>:-fsanitize=${QORVANE_SANITIZE}>)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Instrumented code draws false reports from this warning.
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()
if(QORVANE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
