# The ksvlink package: find_package(ksvlink) gives the imported target
# ksvlink::ksvlink (the shared library, with the folder of ksvlink.h as its
# include folder). The library brings everything it needs; its users link
# nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/ksvlinkTargets.cmake)
