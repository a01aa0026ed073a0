# Flags shared by every target of the project.
add_compile_options(
  -Wall -Wextra
  # Float results must not change with fused multiply-add contraction.
  -ffp-contract=off
  # Source paths in error texts are relative to the project root.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
)

# Assertions stay on in the optimised build.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")

if(KST_SANITIZE)
  # GCC's "undefined" leaves out float-to-integer conversions that overflow: ask for them by name.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(KST_REPLACE_GLOBAL_NEW)
  add_compile_definitions(KST_REPLACE_GLOBAL_NEW=1)
else()
  add_compile_definitions(KST_REPLACE_GLOBAL_NEW=0)
endif()
