# Libraries from the distribution's packages (scripts/install-deps.sh installs them).
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY NAMES freeimage REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES
  IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})

find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
find_library(SQUISH_LIBRARY NAMES squish REQUIRED)
add_library(Squish::Squish UNKNOWN IMPORTED)
set_target_properties(Squish::Squish PROPERTIES
  IMPORTED_LOCATION ${SQUISH_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SQUISH_INCLUDE_DIR})

find_package(ZLIB REQUIRED)

if(KST_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The include check of the test suite.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(KST_BUILD_BENCHMARKS AND NOT KST_SANITIZE)
  find_package(benchmark REQUIRED)
endif()
