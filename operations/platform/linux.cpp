// PC file layer for Linux.
