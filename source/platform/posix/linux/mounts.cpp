// Local disk volumes from the mount table: the root always, then every mount of a file system that
// needs a block device, leaving out network file systems and removable devices, each volume once.
#include <mntent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/error.h"
#include "plat/fs.h"

namespace plat {

namespace {

// File system types the kernel marks "nodev" (no block device behind them).
struct NodevTypes {
    char text[8192];
    size_t length = 0;
};

// Builds one string of names with a blank before each and one after the last, such as " sysfs
// tmpfs proc ", which is_nodev can search for whole words.
void read_nodev(NodevTypes* types) {
    types->length = 0;
    FILE* f = std::fopen("/proc/filesystems", "re");
    if (f == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Lines for types that need a block device start with a tab instead of the word, so they
        // are passed over.
        if (std::strncmp(line, "nodev", 5) != 0) continue;
        char* name = line + 5;
        while (*name == '\t' || *name == ' ') ++name;
        size_t n = std::strcspn(name, "\r\n");
        if (n == 0 || types->length + n + 2 > sizeof types->text) continue;
        types->text[types->length++] = ' ';
        std::memcpy(types->text + types->length, name, n);
        types->length += n;
    }
    types->text[types->length++] = ' ';
    types->text[types->length] = '\0';
    std::fclose(f);
}

// The blanks around the key force a whole-name match: " nfs " is not found inside " nfs4 ". A type
// too long for the key counts as not nodev.
bool is_nodev(const NodevTypes& types, const char* type) {
    char key[80];
    const int n = std::snprintf(key, sizeof key, " %s ", type);
    return n > 0 && static_cast<size_t>(n) < sizeof key && std::strstr(types.text, key) != nullptr;
}

// Needed besides the nodev list, which names only file systems the running kernel has registered
// and never a subtype such as fuse.sshfs.
bool is_network(const char* type) {
    static const char* const kNetwork[] = {"nfs",        "nfs4", "cifs", "smb3", "smbfs",
                                           "fuse.sshfs", "9p",   "ceph", "afs"};
    for (const char* t : kNetwork)
        if (std::strcmp(type, t) == 0) return true;
    return false;
}

bool is_removable(dev_t device) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/removable", major(device), minor(device));
    FILE* f = std::fopen(path, "re");
    // A device without this attribute counts as fixed, so its volume stays in the list.
    if (f == nullptr) return false;
    const int c = std::fgetc(f);
    std::fclose(f);
    return c == '1';
}

Volume volume_of(const char* root, const char* type) {
    Volume v;
    v.root = root;
    v.fs_type = type;
    // access tests the real user's rights, and W_OK also fails on a read-only mount.
    v.readable = access(root, R_OK) == 0;
    v.writable = access(root, W_OK) == 0;
    return v;
}

}  // namespace

// Walks the mount table twice, first to find the root's type and then to report the other volumes.
// Returning false from visit ends the walk early, yet the result is still true; only a mount table
// that cannot be opened gives false.
bool list_volumes(bool (*visit)(const Volume& volume, void* data), void* data) {
    NodevTypes types;
    read_nodev(&types);
    FILE* table = setmntent("/proc/self/mounts", "re");
    if (table == nullptr) return fail_errno();
    constexpr size_t kMaxSeen = 256;
    dev_t seen[kMaxSeen];
    size_t seen_count = 0;
    struct stat root_st;
    char root_type[64] = "";
    mntent entry;
    char strings[4096];
    // The root first, with the type of its last mount (the one that is visible).
    while (getmntent_r(table, &entry, strings, sizeof strings) != nullptr)
        if (std::strcmp(entry.mnt_dir, "/") == 0)
            std::snprintf(root_type, sizeof root_type, "%s", entry.mnt_type);
    bool go_on = true;
    if (stat("/", &root_st) == 0) {
        // Recording the root's device keeps the second pass from reporting it again. The root
        // skips the type filters, so an overlay root is listed too.
        seen[seen_count++] = root_st.st_dev;
        go_on = visit(volume_of("/", root_type), data);
    }
    // The first pass ran to the end of the table, so the second must start over.
    rewind(table);
    while (go_on && getmntent_r(table, &entry, strings, sizeof strings) != nullptr) {
        if (is_nodev(types, entry.mnt_type) || is_network(entry.mnt_type)) continue;
        struct stat st;
        // A mount point that cannot be examined, for example for lack of permission, is skipped
        // without failing the listing.
        if (stat(entry.mnt_dir, &st) != 0) continue;
        bool known = false;
        // Volumes are told apart by device number, so a bind mount of /dev/sda1 at a second
        // directory is reported only at the first.
        for (size_t i = 0; i < seen_count; ++i) known = known || seen[i] == st.st_dev;
        if (known || is_removable(st.st_dev)) continue;
        if (seen_count < kMaxSeen) seen[seen_count++] = st.st_dev;
        go_on = visit(volume_of(entry.mnt_dir, entry.mnt_type), data);
    }
    endmntent(table);
    // Skipped mounts and failed access checks may have left an error behind, which must not show
    // after a success.
    errno = 0;
    return true;
}

}  // namespace plat
