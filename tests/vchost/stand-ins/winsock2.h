// SPDX-License-Identifier: MIT
// Stand-in for the system header (see windows.h here): the public header needs nothing of it.
