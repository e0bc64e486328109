"""Makes a genisoimage DVD image the same on every build.

genisoimage stamps the build time into the ISO 9660 and UDF volume descriptors
and leaves stray heap bytes in the padding between files. File and folder
dates come from the disc folder (pinned before the image is made); this
rewrites the stamps to the same fixed moment and clears the padding.
"""
import struct
import time

SECTOR = 2048
ISO_PVD = 16 * SECTOR
ISO_DATE_FIELDS = (813, 830, 864)      # creation, modification, effective
ISO_ROOT_RECORD = ISO_PVD + 156
UDF_TIME_FIELDS = {1: 376, 9: 16, 256: 16}  # primary volume, integrity, file set
UDF_VOLUME_SET_ID = 72                 # in the primary volume descriptor
UDF_TAG_CRC_LENGTH = 10


class ImageError(Exception):
    pass


def crc_itu(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def udf_tag(data, offset):
    """(tag id, descriptor CRC length) when a valid descriptor tag starts here."""
    tag = data[offset:offset + 16]
    if len(tag) < 16 or (sum(tag) - tag[4]) & 0xFF != tag[4]:
        return None
    tag_id, version = struct.unpack_from("<HH", tag)
    if version not in (2, 3) or not tag_id:
        return None
    return tag_id, struct.unpack_from("<H", tag, UDF_TAG_CRC_LENGTH)[0]


def seal_udf_tag(data, offset, crc_length):
    struct.pack_into("<H", data, offset + 8, crc_itu(data[offset + 16:offset + 16 + crc_length]))
    data[offset + 4] = (sum(data[offset:offset + 16]) - data[offset + 4]) & 0xFF


def pin_udf(data, when, end):
    moment = time.gmtime(when)
    stamp = struct.pack("<HHBBBBBBBB", 0x1000, moment.tm_year, moment.tm_mon, moment.tm_mday,
                        moment.tm_hour, moment.tm_min, moment.tm_sec, 0, 0, 0)
    for offset in range(17 * SECTOR, end, SECTOR):
        tag = udf_tag(data, offset)
        if not tag or tag[0] not in UDF_TIME_FIELDS:
            continue
        tag_id, crc_length = tag
        stored = struct.unpack_from("<H", data, offset + 8)[0]
        if crc_itu(data[offset + 16:offset + 16 + crc_length]) != stored:
            raise ImageError(f"UDF descriptor at sector {offset // SECTOR} has a bad CRC")
        field = offset + UDF_TIME_FIELDS[tag_id]
        data[field:field + 12] = stamp
        if tag_id == 1:  # the first 16 characters are the build time in hex
            field = offset + UDF_VOLUME_SET_ID + 1
            data[field:field + 16] = f"{when:08X}00000000".encode()
        seal_udf_tag(data, offset, crc_length)


def file_extents(data):
    """(first byte, length) of every file in the ISO 9660 tree."""
    extents, folders, seen = [], [ISO_ROOT_RECORD], set()
    while folders:
        record = folders.pop()
        lba, size = struct.unpack_from("<I", data, record + 2)[0], struct.unpack_from("<I", data, record + 10)[0]
        if lba in seen:
            continue
        seen.add(lba)
        at, stop = lba * SECTOR, lba * SECTOR + size
        while at < stop:
            length = data[at]
            if length == 0:  # records do not cross sectors: go on at the next one
                at = (at // SECTOR + 1) * SECTOR
                continue
            name_length = data[at + 32]
            if not (name_length == 1 and data[at + 33] in (0, 1)):
                if data[at + 25] & 2:
                    folders.append(at)
                else:
                    extents.append((struct.unpack_from("<I", data, at + 2)[0] * SECTOR,
                                    struct.unpack_from("<I", data, at + 10)[0]))
            at += length
    return sorted(extents)


def pin_image(path, when):
    data = bytearray(path.read_bytes())
    if data[ISO_PVD:ISO_PVD + 6] != b"\x01CD001":
        raise ImageError(f"{path.name} has no ISO 9660 primary volume descriptor")
    stamp = time.strftime("%Y%m%d%H%M%S00", time.gmtime(when)).encode() + b"\0"
    for field in ISO_DATE_FIELDS:
        data[ISO_PVD + field:ISO_PVD + field + 17] = stamp
    extents = file_extents(data)
    if not extents:
        raise ImageError(f"{path.name} holds no files")
    pin_udf(data, when, extents[0][0])
    for (start, length), (following, _) in zip(extents, extents[1:]):
        if following > start + length:
            data[start + length:following] = bytes(following - start - length)
    path.write_bytes(data)
