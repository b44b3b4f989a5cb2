# Fixtures compiled into lattica_tests as program resources (see cmake/LatticaResources.cmake).
set(dir "${CMAKE_CURRENT_LIST_DIR}/data")
lattica_add_resources(lattica_tests
    TYPE XML NAME MetricAliases FILE "${dir}/text/fontconfig-metric-aliases.xml"
    TYPE XML NAME small FILE "${dir}/resources/small.xml"
    TYPE XML NAME Empty FILE "${dir}/resources/empty.bin"
    TYPE 10 NAME 101 FILE "${dir}/text/mime-calendar.xml"
    TYPE RCDATA NAME 7 FILE "${dir}/resources/small.xml")
# A second call adds a second table to the same target.
lattica_add_resources(lattica_tests TYPE "Text File" NAME "name with spaces" FILE "${dir}/resources/small.xml")
# A binary document image.
if(EXISTS "${dir}/binary/two-names.bin")
    lattica_add_resources(lattica_tests TYPE XML NAME BinaryImage FILE "${dir}/binary/two-names.bin")
endif()

# Embedding in an executable, a static library and a shared library, in a project of its own.
add_test(NAME Resources.ConsumerProject
    COMMAND "${CMAKE_CTEST_COMMAND}" --build-and-test
            "${dir}/resources/consumer" "${CMAKE_CURRENT_BINARY_DIR}/resources-consumer"
            --build-generator "${CMAKE_GENERATOR}"
            --build-options "-DLATTICA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                            "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
            --test-command consumer)
