# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Install folders: the GNU standard ones (bin, share, share/man, ...), which
# distributions and `cmake --install --prefix` users expect.
include(GNUInstallDirs)

# The resources every program looks for at <prefix>/share/krtuner, relative to
# its own folder; keep them under the prefix's data folder.
set(KRT_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/krtuner)
# LV2 bundles: <prefix>/lib/lv2, where hosts look and where the plugin finds
# the resources at ../../../share/krtuner.
set(KRT_INSTALL_LV2DIR lib/lv2 CACHE STRING "Folder of LV2 bundles, relative to the prefix")
set(KRT_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/krtuner)

# Man pages are written by help2man from the programs' own help.
find_program(KRT_HELP2MAN help2man)

# Folders made by an install are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
