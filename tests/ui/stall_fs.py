#!/usr/bin/python3
"""A pass-through file system whose every call waits while a flag file exists.

Usage: stall_fs.py BACKING MOUNTPOINT FLAG   (runs in the foreground until unmounted)
While FLAG exists, every call waits, and is noted in FLAG.held.
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class StallFs(Operations):
    def __init__(self, backing, flag):
        self.backing = backing
        self.flag = flag

    def __call__(self, op, *args):
        # A stalled network share: the call neither answers nor fails until the flag goes.
        # Each call held is noted in FLAG.held ("op path" lines), so a test knows what waits.
        if os.path.exists(self.flag):
            with open(self.flag + ".held", "a") as held:
                held.write("%s %s\n" % (op, args[0] if args else ""))
        while os.path.exists(self.flag):
            time.sleep(0.01)
        return super().__call__(op, *args)

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self.real(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
            "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, size)

    def write(self, path, data, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.write(fh, data)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def release(self, path, fh):
        os.close(fh)

    def flush(self, path, fh):
        return 0

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
            "f_files", "f_flag", "f_frsize", "f_namemax")}


if __name__ == "__main__":
    backing, mountpoint, flag = sys.argv[1:4]
    # No caching in the kernel: every look goes to the file system, so the stall is met.
    FUSE(StallFs(backing, flag), mountpoint, foreground=True, nothreads=False,
         attr_timeout=0, entry_timeout=0, negative_timeout=0, fsname="stallfs")
