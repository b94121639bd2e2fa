# Precompiled headers where they pay: the unit tests, whose sources all parse GoogleTest and most the JSON library.
# Measured on the libraries (GTK, WebKitGTK, JSON) they saved little, as most of those sources' time is code
# generation, and a source that needs few of the headers got slower. Sources include what they use all the same,
# so the build is correct with VARNEL_PCH=OFF.
option(VARNEL_PCH "Precompile the unit tests' heavy headers" ON)
