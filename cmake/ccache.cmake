# A compiler cache shared by every checkout on the machine: a fresh clone in another folder (as CI makes) hits what
# a developer's build compiled before.
# - CCACHE_BASEDIR, the folder that holds the checkout, makes ccache hash the paths under it relative to the build
#   folder, so the command lines of two checkouts hash alike.
# - -ffile-prefix-map puts the checkout's own path out of the objects (debug info, __FILE__) and out of the working
#   directory that ccache hashes for -g builds, so the objects are the same bytes in every checkout.
# - Precompiled headers need the pch_defines and time_macros sloppiness; ccache hashes the .gch file itself.
find_program(VARNEL_CCACHE ccache)
option(VARNEL_USE_CCACHE "Compile through ccache when it is installed" ON)

add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")

if(VARNEL_CCACHE AND VARNEL_USE_CCACHE)
  get_filename_component(varnel_ccache_base "${CMAKE_SOURCE_DIR}" DIRECTORY)
  set(varnel_launcher env "CCACHE_BASEDIR=${varnel_ccache_base}"
    "CCACHE_SLOPPINESS=pch_defines,time_macros"
    "${VARNEL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${varnel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${varnel_launcher})
endif()
