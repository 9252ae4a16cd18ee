# The first step of `make dist`: a setup program goes to members, and one whose patcher trusts
# the build tree's development key would take updates signed by whoever holds that key and
# refuse the publisher's. Made with the development key only when asked (KAV_DEV_DIST=1: the
# installer test, a developer trying the setup program).
# cmake -DKEY=<KAV_PUBLISHER_KEY or empty> -P release_key.cmake
if(NOT KEY AND NOT "$ENV{KAV_DEV_DIST}" STREQUAL "1")
  message(FATAL_ERROR "The setup program would trust this build tree's development key. Configure with "
                      "-DKAV_PUBLISHER_KEY=/path/to/publisher.pub (make dist KAV_PUBLISHER_KEY=...), or set "
                      "KAV_DEV_DIST=1 to make a setup program for testing only.")
endif()
