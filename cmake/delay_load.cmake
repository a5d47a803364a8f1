# Delay-import libraries (Windows build): a DLL linked through one is loaded at the first call into it instead of
# before the program starts, so the first frame does not wait for DLLs only the network, the signatures, the
# installed files' versions and the rows' icons need. The libraries are made once at configure time from the
# toolchain's own import libraries.

# Sets `out` to the delay-import libraries of `dlls` (names without ".dll"), to be linked in their place.
function(delay_import_libraries out)
    set(libraries "")
    foreach(dll IN LISTS ARGN)
        find_library(import_library_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
        set(delay_library ${CMAKE_BINARY_DIR}/delay_load/lib${dll}_delay.a)
        if(NOT EXISTS ${delay_library} OR ${import_library_${dll}} IS_NEWER_THAN ${delay_library})
            file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/delay_load)
            execute_process(COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/delay_import_lib.py ${CMAKE_NM}
                                    ${CMAKE_DLLTOOL} ${import_library_${dll}} ${dll}.dll ${delay_library}
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
        list(APPEND libraries ${delay_library})
    endforeach()
    set(${out} ${libraries} PARENT_SCOPE)
endfunction()
