# Read by cpack before it makes the package.
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The package needs a Maintainer, the name and mail "
    "address of whoever builds it and answers for it: configure with "
    "-DMARL_MAINTAINER=\"Your Name <you@your.domain>\", or set DEBFULLNAME "
    "and DEBEMAIL in the environment, then run cpack again.")
endif()
