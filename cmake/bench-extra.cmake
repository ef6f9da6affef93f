# bench_pb_codec measures our protocol codec against libprotobuf's generated code for the same
# schema; that code is generated here and linked into the benchmark only.

if(TARGET bench_pb_codec)
  find_package(Protobuf REQUIRED)
  set(pb_reference_dir "${PROJECT_BINARY_DIR}/generated/pb_reference")
  set(pb_reference_schema "${PROJECT_SOURCE_DIR}/src/pb/protocol/watch.proto")
  add_custom_command(
    OUTPUT "${pb_reference_dir}/watch.pb.cc" "${pb_reference_dir}/watch.pb.h"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${pb_reference_dir}"
    COMMAND protobuf::protoc "--proto_path=${PROJECT_SOURCE_DIR}/src/pb/protocol"
            "--cpp_out=${pb_reference_dir}" "${pb_reference_schema}"
    DEPENDS "${pb_reference_schema}"
    COMMENT "Generating libprotobuf reference code for the codec benchmark"
    VERBATIM)
  target_sources(bench_pb_codec PRIVATE "${pb_reference_dir}/watch.pb.cc")
  target_include_directories(bench_pb_codec PRIVATE "${pb_reference_dir}")
  target_link_libraries(bench_pb_codec PRIVATE protobuf::libprotobuf)
endif()

# The device benchmarks talk to the simulated watch.
if(TARGET bench_link_device AND TARGET simwatch)
  target_link_libraries(bench_link_device PRIVATE simwatch)
endif()
if(TARGET bench_link_throughput AND TARGET simwatch)
  target_link_libraries(bench_link_throughput PRIVATE simwatch)
endif()
