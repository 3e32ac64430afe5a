#!/usr/bin/env python3
"""Draws the application's icons (a white "Q" on a rounded violet square) and
writes them in the forms the packaging asks for: 32x32.png, 128x128.png,
128x128@2x.png, icon.ico and icon.icns. Standard library only.

    python3 icons/generer.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SUR = 4  # samples per pixel side, for smooth edges


def couverture(x, y, taille):
    """Colour (r, g, b, a) of one sample, coordinates in 0..1."""
    # Rounded square with a diagonal gradient.
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r) + 0.02, 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r) + 0.02, 0.0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    t = (x + y) / 2
    fond = (int(108 + 40 * t), int(62 + 20 * t), int(214 - 40 * t))
    # The "Q": a ring and a tail towards the lower right.
    cx, cy = 0.5, 0.48
    d = math.hypot(x - cx, y - cy)
    anneau = 0.19 <= d <= 0.29
    # Tail: a thick segment from the ring's lower right outwards.
    ax, ay, bx, by = 0.56, 0.56, 0.76, 0.78
    vx, vy = bx - ax, by - ay
    u = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    queue = math.hypot(x - (ax + u * vx), y - (ay + u * vy)) <= 0.055
    if anneau or queue:
        return (255, 255, 255, 255)
    return fond + (255,)


def image(taille):
    pixels = bytearray()
    for j in range(taille):
        ligne = bytearray([0])  # PNG filter: none
        for i in range(taille):
            acc = [0, 0, 0, 0]
            for sj in range(SUR):
                for si in range(SUR):
                    c = couverture((i + (si + 0.5) / SUR) / taille, (j + (sj + 0.5) / SUR) / taille,
                                   taille)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SUR * SUR
            alpha = acc[3] / n
            if acc[3]:
                ligne += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                round(acc[2] / acc[3]), round(alpha)))
            else:
                ligne += bytes(4)
        pixels += ligne
    return png(taille, bytes(pixels))


def png(taille, donnees):
    def morceau(genre, contenu):
        return (struct.pack(">I", len(contenu)) + genre + contenu +
                struct.pack(">I", zlib.crc32(genre + contenu) & 0xFFFFFFFF))

    entete = struct.pack(">IIBBBBB", taille, taille, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + morceau(b"IHDR", entete) +
            morceau(b"IDAT", zlib.compress(donnees, 9)) + morceau(b"IEND", b""))


def ico(images):
    """ICO with PNG-compressed entries (read by Windows Vista and later)."""
    tete = struct.pack("<HHH", 0, 1, len(images))
    decalage = 6 + 16 * len(images)
    repertoire, corps = b"", b""
    for taille, donnees in images:
        cote = 0 if taille >= 256 else taille
        repertoire += struct.pack("<BBBBHHII", cote, cote, 0, 0, 1, 32, len(donnees), decalage)
        decalage += len(donnees)
        corps += donnees
    return tete + repertoire + corps


def icns(images):
    """ICNS with PNG entries: ic11 32px (16@2x), ic07 128px, ic08 256px, ic13 256px (128@2x)."""
    genres = {32: [b"ic11"], 128: [b"ic07"], 256: [b"ic08", b"ic13"]}
    corps = b""
    for taille, donnees in images:
        for genre in genres.get(taille, []):
            corps += genre + struct.pack(">I", 8 + len(donnees)) + donnees
    return b"icns" + struct.pack(">I", 8 + len(corps)) + corps


def main():
    sortie = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    images = {t: image(t) for t in (16, 32, 48, 128, 256)}
    fichiers = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.ico": ico([(t, images[t]) for t in (16, 32, 48, 256)]),
        "icon.icns": icns([(t, images[t]) for t in (32, 128, 256)]),
    }
    for nom, contenu in fichiers.items():
        with open(os.path.join(sortie, nom), "wb") as f:
            f.write(contenu)


if __name__ == "__main__":
    main()
