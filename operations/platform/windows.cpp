// PC file layer for Windows.
