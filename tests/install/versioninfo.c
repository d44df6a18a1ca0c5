/* versioninfo FILE...: prints the version resource of each file, the fixed
 * numbers and the strings, one line each, so that scripts/check-win32-bundle
 * can compare them with the project's version. Exits 1 if a file has none. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const char* string_value(void* data, const char* name) {
    char path[128];
    void* value = NULL;
    UINT size = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(data, path, &value, &size) || size == 0)
        return "(none)";
    return (const char*)value;
}

static int show(const char* file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    void* data = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixed_size = 0;
    if (!data || !GetFileVersionInfoA(file, 0, size, data) ||
        !VerQueryValueA(data, "\\", (void**)&fixed, &fixed_size) || fixed_size < sizeof *fixed) {
        printf("%s: no version resource\n", file);
        free(data);
        return 1;
    }
    printf("file %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
           fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xffff);
    printf("product %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xffff,
           fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xffff);
    const char* names[] = {"FileVersion", "ProductVersion", "ProductName", "OriginalFilename", "FileDescription"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        printf("%s=%s\n", names[i], string_value(data, names[i]));
    free(data);
    return 0;
}

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= show(argv[i]);
    return status;
}
