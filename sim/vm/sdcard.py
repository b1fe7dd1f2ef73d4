"""The SD card of the simulated handset's virtual machine: a raw disk image with one FAT
partition, as cards come formatted, which the guest sees as /dev/vda with /dev/vda1.

The image is made without mounting anything: the partition table is written here and the
file system by mkfs.vfat (dosfstools) straight into the partition's place in the file.
"""
import os
import shutil
import struct
import subprocess

SECTOR = 512
FIRST_SECTOR = 2048  # the first partition starts at 1 MiB, as partitioning tools place it
FAT16_LBA = 0x0E


def partition_table(total_sectors):
    """A master boot record with one FAT16 partition from FIRST_SECTOR to the end."""
    count = total_sectors - FIRST_SECTOR
    # status, CHS start (unused: 0xFE 0xFF 0xFF means "see LBA"), type, CHS end, LBA, count
    entry = struct.pack("<B3sB3sII", 0x00, b"\xfe\xff\xff", FAT16_LBA, b"\xfe\xff\xff",
                        FIRST_SECTOR, count)
    return b"\0" * 446 + entry + b"\0" * 48 + b"\x55\xaa"


def make(path, size_mb=64, label="SDCARD"):
    """Writes a fresh card image at `path` and returns the path."""
    mkfs = shutil.which("mkfs.vfat") or shutil.which("mkfs.vfat", path="/sbin:/usr/sbin")
    if not mkfs:
        raise RuntimeError("mkfs.vfat is not installed (scripts/install-deps --arm-kernel)")
    total = size_mb * 1024 * 1024 // SECTOR
    with open(path, "wb") as f:
        f.truncate(total * SECTOR)
        f.write(partition_table(total))
    blocks_kb = (total - FIRST_SECTOR) * SECTOR // 1024
    subprocess.run([mkfs, "-F", "16", "-n", label, "--offset", str(FIRST_SECTOR), path, str(blocks_kb)],
                   check=True, capture_output=True)
    return os.path.abspath(path)
