/* A 32-bit x86 Windows library with the SDK's entry point names, for ircapture-check's tests: a
   64-bit program cannot load it, and the check must say so by the file's machine type. */
__declspec(dllexport) int Start(void)
{
    return 1;
}

__declspec(dllexport) int Stop(void)
{
    return 1;
}
