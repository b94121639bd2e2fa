# Applied to every target of ours through varnel_set_warnings().
add_library(varnel_warnings INTERFACE)
target_compile_options(varnel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(VARNEL_WERROR)
  target_compile_options(varnel_warnings INTERFACE -Werror)
endif()
if(VARNEL_SANITIZE)
  target_compile_options(varnel_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(varnel_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(VARNEL_TSAN)
  target_compile_options(varnel_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(varnel_warnings INTERFACE -fsanitize=thread)
endif()

# Collects the sources of a folder, so a new module file needs no CMake edit.
function(varnel_sources out dir)
  file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A library of one folder's sources; an empty folder still gives a library, so dependents link before it fills.
function(varnel_library name dir)
  varnel_sources(srcs "${dir}")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE varnel_warnings)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
