# SPDX-License-Identifier: MIT
# A program named lha that is not lhasa, first on the PATH of the tests that read archives with
# lhasa: where Debian's jlha-utils is installed, the alternatives system makes lha LHa for UNIX.
# It prints nothing and succeeds, so a test that called lha for lhasa would see no member.
# LZHSTRIP_DECOY_LHA_PATH is the test property that puts it first.
set(decoy_lha_dir ${CMAKE_BINARY_DIR}/decoy-lha)
file(WRITE ${decoy_lha_dir}/lha "#!/bin/sh\nexit 0\n")
file(CHMOD ${decoy_lha_dir}/lha PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                            WORLD_READ WORLD_EXECUTE)
set(LZHSTRIP_DECOY_LHA_PATH "PATH=path_list_prepend:${decoy_lha_dir}")
