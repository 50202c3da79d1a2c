// Draws the page's icons (a tape loop with its play head) into public/. Run by hand when the artwork changes:
//   node tools/make-icons.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

const background = [0x27, 0x28, 0x22];
const ring = [0xa6, 0xe2, 0x2e];
const head = [0xf9, 0x26, 0x72];
const supersampling = 4;

// Coverage of one sample point at (x, y) in the unit square for each layer, top layer last.
function layersAt(x, y, cornerRadius) {
    const layers = [];
    const cx = Math.min(Math.max(x, cornerRadius), 1 - cornerRadius);
    const cy = Math.min(Math.max(y, cornerRadius), 1 - cornerRadius);
    if (Math.hypot(x - cx, y - cy) <= cornerRadius) {
        layers.push(background);
    }
    const r = Math.hypot(x - 0.5, y - 0.5);
    if (r >= 0.24 && r <= 0.34) {
        layers.push(ring);
    }
    const angle = -Math.PI / 4;
    const hx = 0.5 + 0.29 * Math.cos(angle);
    const hy = 0.5 + 0.29 * Math.sin(angle);
    if (Math.hypot(x - hx, y - hy) <= 0.1) {
        layers.push(head);
    }
    return layers;
}

// RGBA pixels, row by row from the top, with the samples of each pixel averaged.
function render(size, cornerRadius) {
    const pixels = new Uint8Array(size * size * 4);
    const samples = supersampling * supersampling;
    for (let py = 0; py < size; ++py) {
        for (let px = 0; px < size; ++px) {
            const sum = [0, 0, 0, 0];
            for (let sy = 0; sy < supersampling; ++sy) {
                for (let sx = 0; sx < supersampling; ++sx) {
                    const layers = layersAt((px + (sx + 0.5) / supersampling) / size,
                                            (py + (sy + 0.5) / supersampling) / size, cornerRadius);
                    if (layers.length > 0) {
                        const colour = layers[layers.length - 1];
                        sum[0] += colour[0];
                        sum[1] += colour[1];
                        sum[2] += colour[2];
                        sum[3] += 255;
                    }
                }
            }
            const at = (py * size + px) * 4;
            const covered = sum[3] / 255;
            for (let c = 0; c < 3; ++c) {
                pixels[at + c] = covered > 0 ? Math.round(sum[c] / covered) : 0;
            }
            pixels[at + 3] = Math.round(sum[3] / samples);
        }
    }
    return pixels;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) {
        c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) {
        c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    }
    return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
}

function encodePng(size, pixels) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    const rows = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; ++y) {
        rows[y * (size * 4 + 1)] = 0; // no filter
        Buffer.from(pixels.buffer, y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        pngChunk("IHDR", header),
        pngChunk("IDAT", deflateSync(rows, { level: 9 })),
        pngChunk("IEND", Buffer.alloc(0)),
    ]);
}

// One 16 by 16 image as a 32-bit bitmap: the form every browser reads from a .ico file.
function encodeIco(size, pixels) {
    const directory = Buffer.alloc(6 + 16);
    directory.writeUInt16LE(1, 2); // icon
    directory.writeUInt16LE(1, 4); // one image
    const maskRowBytes = Math.ceil(size / 32) * 4;
    const imageBytes = 40 + size * size * 4 + maskRowBytes * size;
    directory[6] = size;
    directory[7] = size;
    directory.writeUInt16LE(1, 10); // planes
    directory.writeUInt16LE(32, 12); // bits per pixel
    directory.writeUInt32LE(imageBytes, 14);
    directory.writeUInt32LE(22, 18);
    const image = Buffer.alloc(imageBytes);
    image.writeUInt32LE(40, 0);
    image.writeInt32LE(size, 4);
    image.writeInt32LE(size * 2, 8); // colour rows plus mask rows
    image.writeUInt16LE(1, 12);
    image.writeUInt16LE(32, 14);
    for (let y = 0; y < size; ++y) {
        const sourceRow = size - 1 - y; // bitmaps run bottom-up
        for (let x = 0; x < size; ++x) {
            const from = (sourceRow * size + x) * 4;
            const to = 40 + (y * size + x) * 4;
            image[to] = pixels[from + 2];
            image[to + 1] = pixels[from + 1];
            image[to + 2] = pixels[from];
            image[to + 3] = pixels[from + 3];
        }
    }
    return Buffer.concat([directory, image]);
}

const rounded = 0.18;
const square = 0.5; // a corner radius of half the side fills the whole square
const icons = [
    ...[36, 48, 72, 96, 144, 192].map((size) => [`android-icon-${size}x${size}.png`, size, rounded]),
    ...[57, 60, 72, 76, 114, 120, 144, 152, 180].map((size) => [`apple-icon-${size}x${size}.png`, size, square]),
    ["apple-icon.png", 192, square],
    ["apple-icon-precomposed.png", 192, square],
    ...[16, 32, 96].map((size) => [`favicon-${size}x${size}.png`, size, rounded]),
    ...[70, 144, 150, 310].map((size) => [`ms-icon-${size}x${size}.png`, size, rounded]),
];

for (const [name, size, cornerRadius] of icons) {
    writeFileSync(join(publicDir, name), encodePng(size, render(size, cornerRadius)));
}
writeFileSync(join(publicDir, "favicon.ico"), encodeIco(16, render(16, rounded)));
