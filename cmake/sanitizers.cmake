# QUILLORA_SANITIZE builds everything with AddressSanitizer and UndefinedBehaviorSanitizer; any undefined
# behaviour ends the process so that the test that met it fails.
option(QUILLORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUILLORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# QUILLORA_SANITIZE_THREAD builds with ThreadSanitizer instead; a race ends the test that met it.
option(QUILLORA_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(QUILLORA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
