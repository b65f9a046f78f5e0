# QEL_SANITIZE: the whole project, tests and plugins included, built with
# AddressSanitizer and UndefinedBehaviorSanitizer; the first error ends the
# process.
option(QEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Plugins take the sanitizer runtime from the process, but the SDK's
    # --exclude-libs,ALL keeps a static runtime's symbols inside the
    # executable. A shared runtime (gcc's default) is visible to them.
    add_link_options(-shared-libsan)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE QEL_SANITIZER_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND CMAKE_BUILD_RPATH ${QEL_SANITIZER_RUNTIME_DIR})
    list(APPEND CMAKE_INSTALL_RPATH ${QEL_SANITIZER_RUNTIME_DIR})
  endif()
endif()
