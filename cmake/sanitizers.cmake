# Sanitizers apply to the whole build, so the library, the tests and the binary agree on the runtime.
if(BRIX_SANITIZE AND BRIX_TSAN)
  message(FATAL_ERROR "BRIX_SANITIZE and BRIX_TSAN cannot be combined")
endif()
if(BRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
if(BRIX_TSAN)
  # GCC warns that ThreadSanitizer does not model Asio's memory fences; the warning would stop a
  # -Werror build, and the fences sit beside locks it does see.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
