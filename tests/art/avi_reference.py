#!/usr/bin/env python3
"""Reference reader for the clips: an AVI decoder of its own, written from the RIFF AVI and
BI_RLE8 format descriptions, to check the animation control's reader against.

    avi_reference.py FILE
prints "WIDTH HEIGHT FRAMES MICROSEC" and then, per frame, the SHA-256 of its pixels as
RGB bytes, top row first.
"""
import hashlib
import struct
import sys


def chunks(data, start, end):
    """Yields (fourcc, body_start, body_end) for each chunk between start and end."""
    pos = start
    while pos + 8 <= end:
        fourcc = data[pos:pos + 4]
        (size,) = struct.unpack_from('<I', data, pos + 4)
        if pos + 8 + size > end:
            raise ValueError('chunk runs past its parent')
        yield fourcc, pos + 8, pos + 8 + size
        pos += 8 + size + (size & 1)


def read_avi(data):
    if data[0:4] != b'RIFF' or data[8:12] != b'AVI ':
        raise ValueError('not an AVI')
    (riff_size,) = struct.unpack_from('<I', data, 4)
    info = {}
    frames = []
    for fourcc, start, end in chunks(data, 12, 8 + riff_size):
        kind = data[start:start + 4] if fourcc == b'LIST' else None
        if kind == b'hdrl':
            read_header(data, start + 4, end, info)
        elif kind == b'movi':
            for cid, s, e in chunks(data, start + 4, end):
                if cid in (b'00db', b'00dc'):
                    frames.append(data[s:e])
    return info, frames


def read_header(data, start, end, info):
    for fourcc, s, e in chunks(data, start, end):
        if fourcc == b'avih':
            info['usec'] = struct.unpack_from('<I', data, s)[0]
        elif fourcc == b'LIST' and data[s:s + 4] == b'strl':
            for cid, fs, fe in chunks(data, s + 4, e):
                if cid == b'strf':
                    (bi_size, width, height, _planes, bits, compression, _image, _xp, _yp,
                     used, _important) = struct.unpack_from('<IiiHHIIiiII', data, fs)
                    count = used or (1 << bits if bits <= 8 else 0)
                    palette = []
                    for i in range(count):
                        b, g, r, _ = data[fs + bi_size + 4 * i:fs + bi_size + 4 * i + 4]
                        palette.append((r, g, b))
                    info.update(width=width, height=height, bits=bits,
                                compression=compression, palette=palette)


def decode_rle8(body, width, height, indices):
    """Decodes one RLE8 frame over the indices of the frame before (rows bottom first)."""
    x = y = pos = 0
    while pos + 1 < len(body) and y < height:
        count, value = body[pos], body[pos + 1]
        pos += 2
        if count:
            for _ in range(count):
                if x < width:
                    indices[y][x] = value
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            break
        elif value == 2:
            x, y = x + body[pos], y + body[pos + 1]
            pos += 2
        else:
            for i in range(value):
                if x < width and y < height:
                    indices[y][x] = body[pos + i]
                x += 1
            pos += value + (value & 1)


def frame_rgb(info, body, indices):
    width, height, palette = info['width'], info['height'], info.get('palette')
    rows = []
    if info['compression'] == 1:
        decode_rle8(body, width, height, indices)
        for y in range(height):
            rows.append(b''.join(bytes(palette[i]) for i in indices[y]))
    else:
        stride = (width * info['bits'] + 31) // 32 * 4
        for y in range(abs(height)):
            row = body[y * stride:(y + 1) * stride]
            if info['bits'] == 8:
                rows.append(b''.join(bytes(palette[i]) for i in row[:width]))
            else:
                rows.append(b''.join(bytes((row[3 * x + 2], row[3 * x + 1], row[3 * x]))
                                     for x in range(width)))
        if height < 0:
            return b''.join(rows)
    return b''.join(reversed(rows))


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    info, frames = read_avi(data)
    width, height = info['width'], abs(info['height'])
    print(width, height, len(frames), info['usec'])
    indices = [[0] * width for _ in range(height)]
    for body in frames:
        print(hashlib.sha256(frame_rgb(info, body, indices)).hexdigest())


if __name__ == '__main__':
    main()
