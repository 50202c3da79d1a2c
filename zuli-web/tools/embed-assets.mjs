// Turns the built editor into the C++ table the runtime serves from:
//   node tools/embed-assets.mjs <built folder> <output .cpp>
// Every file becomes one zuli::WebAsset keyed by its path below the folder ("/index.html"), sorted by key
// in ascending byte order; bodies are char arrays, since compilers limit the length of string literals.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, extname, join, relative, sep } from "node:path";

import { mimeTypes } from "./mimeTypes.mjs";

const bytesPerLine = 16;

function filesBelow(folder) {
    return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
        const path = join(folder, entry.name);
        return entry.isDirectory() ? filesBelow(path) : [path];
    });
}

// A C++ string literal for a key or MIME type; both are plain ASCII paths and header values.
function quoted(text) {
    if (!/^[\x20-\x7e]*$/.test(text) || /["\\?]/.test(text)) {
        throw new Error(`cannot embed the name ${JSON.stringify(text)}: use plain ASCII without quotes, backslashes or ?`);
    }
    return `"${text}"`;
}

function charArray(name, bytes) {
    const lines = [];
    for (let at = 0; at < bytes.length; at += bytesPerLine) {
        const chunk = [...bytes.subarray(at, at + bytesPerLine)].map((b) => `'\\x${b.toString(16).padStart(2, "0")}'`);
        lines.push(`    ${chunk.join(", ")},`);
    }
    return `constexpr char ${name}[] = {\n${lines.join("\n")}\n};\n`;
}

function generate(builtFolder) {
    const assets = filesBelow(builtFolder).map((file) => {
        const key = "/" + relative(builtFolder, file).split(sep).join("/");
        const mimeType = mimeTypes[extname(file).toLowerCase()];
        if (!mimeType) {
            throw new Error(`no MIME type for ${key}: add its extension to tools/embed-assets.mjs`);
        }
        return { key, mimeType, body: readFileSync(file) };
    });
    assets.sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));
    if (!assets.some((asset) => asset.key === "/index.html")) {
        throw new Error(`${builtFolder} holds no index.html: the page was not built`);
    }

    const arrays = [];
    const entries = assets.map((asset, index) => {
        let body = "{}";
        if (asset.body.length > 0) {
            arrays.push(charArray(`body${index}`, asset.body));
            body = `{body${index}, sizeof body${index}}`;
        }
        return `    {${quoted(asset.key)}, ${quoted(asset.key)}, ${quoted(asset.mimeType)}, ${body}},`;
    });

    return [
        "// Generated at build time from the built browser editor by zuli-web/tools/embed-assets.mjs. Do not edit.",
        '#include "WebAssets.h"',
        "",
        "namespace zuli",
        "{",
        "namespace",
        "{",
        ...arrays,
        "constexpr WebAsset entries[] = {",
        ...entries,
        "};",
        "} // namespace",
        "",
        "const WebAssetTable webAssets{entries, sizeof entries / sizeof entries[0]};",
        "} // namespace zuli",
        "",
    ].join("\n");
}

const [builtFolder, output] = process.argv.slice(2);
if (!builtFolder || !output) {
    console.error("usage: node tools/embed-assets.mjs <built folder> <output .cpp>");
    process.exit(2);
}
try {
    const source = generate(builtFolder);
    mkdirSync(dirname(output), { recursive: true });
    writeFileSync(output, source);
} catch (error) {
    console.error(`embed-assets: ${error.message}`);
    process.exit(1);
}
