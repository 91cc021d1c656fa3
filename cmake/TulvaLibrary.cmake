# How libtulva is linked for the platform at hand: which symbols leave it,
# whether the C++ runtime goes inside it, and how a release build is made
# small. Every linker gets only options it understands.
include(CheckLinkerFlag)

option(TULVA_SHARED_LIBRARY "Build libtulva as a shared library" ON)
option(TULVA_STATIC_LIBRARY "Build libtulva as a static library as well (libtulva.a)" ON)
option(TULVA_BUNDLE_CXX_RUNTIME
       "Link the C++ runtime into the shared libtulva, so the host ships nothing beside it" OFF)

# Sections per function let the release link drop the core's code that no
# tulva_* function reaches.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                      $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
endif()

# The names a symbol map exports, one per entry, in the order written.
function(tulva_exported_names map_file out_var)
  file(STRINGS ${map_file} lines REGEX "^[ \t]+tulva_[A-Za-z0-9_]+;")
  set(names)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(REPLACE ";" "" line "${line}")
    list(APPEND names ${line})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Keeps every symbol of a shared library local except the ones map_file (a
# GNU version script) exports. Apple's linker takes the same names as an
# exported-symbols list; a linker with neither relies on hidden visibility.
function(tulva_export_only target map_file)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
  if(APPLE)
    tulva_exported_names(${map_file} names)
    list(TRANSFORM names PREPEND "_")
    list(JOIN names "\n" text)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.exported)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n")
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${list_file}"
                        $<$<CONFIG:Release,MinSizeRel>:LINKER:-dead_strip>)
    return()
  endif()
  check_linker_flag(CXX "LINKER:--version-script=${map_file}" TULVA_LINKER_VERSION_SCRIPT)
  if(NOT TULVA_LINKER_VERSION_SCRIPT)
    message(STATUS "${target}: the linker takes no version script; hidden visibility alone")
    return()
  endif()
  # Hidden visibility does not reach static libraries linked in (the core,
  # a bundled C++ runtime) nor the standard library's templates, declared
  # with default visibility: the script makes them local.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map_file}")
  check_linker_flag(CXX "LINKER:--exclude-libs,ALL" TULVA_LINKER_EXCLUDE_LIBS)
  if(TULVA_LINKER_EXCLUDE_LIBS)
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
  check_linker_flag(CXX "LINKER:--gc-sections" TULVA_LINKER_GC_SECTIONS)
  if(TULVA_LINKER_GC_SECTIONS)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:LINKER:--gc-sections>)
  endif()
endfunction()

# With TULVA_BUNDLE_CXX_RUNTIME the shared library carries its own copy of
# the C++ runtime (made local by tulva_export_only). Android chooses its
# runtime by the NDK's ANDROID_STL (c++_static bundles it), and on Apple
# platforms libc++ is part of the system.
function(tulva_link_cxx_runtime target)
  if(NOT TULVA_BUNDLE_CXX_RUNTIME)
    return()
  endif()
  if(ANDROID)
    if(NOT ANDROID_STL STREQUAL "c++_static")
      message(WARNING "TULVA_BUNDLE_CXX_RUNTIME on Android needs ANDROID_STL=c++_static (have ${ANDROID_STL})")
    endif()
  elseif(APPLE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(STATUS "${target}: the C++ runtime stays the system's on this platform")
  else()
    check_linker_flag(CXX "-static-libstdc++" TULVA_LINKER_STATIC_LIBSTDCXX)
    if(TULVA_LINKER_STATIC_LIBSTDCXX)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    else()
      message(WARNING "${target}: this toolchain cannot link the C++ runtime in")
    endif()
  endif()
endfunction()

# Release builds strip the library after every link and print its size, so
# the build log shows what an app would ship.
function(tulva_strip_and_report target)
  # A shared library keeps only what its dynamic symbol table needs; an
  # archive keeps its symbols, which the app's link still resolves against.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(strip_args $<IF:$<BOOL:${APPLE}>,-x,--strip-unneeded>)
  else()
    set(strip_args $<IF:$<BOOL:${APPLE}>,-S,--strip-debug>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DSTRIP=${CMAKE_STRIP}
            -DSTRIP_ARGS=${strip_args}
            -DSTRIPPED=$<IF:$<CONFIG:Release,MinSizeRel>,1,0>
            -P ${PROJECT_SOURCE_DIR}/cmake/strip_and_report.cmake
    VERBATIM)
endfunction()
