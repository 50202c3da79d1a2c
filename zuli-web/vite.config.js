import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The runtime serves the fonts under fixed names; every other built asset keeps its content hash.
const fontFileNames = {
    "jetbrains-mono-latin-400-normal.woff2": "fonts/JetBrainsMono-Regular.woff2",
    "jetbrains-mono-latin-500-normal.woff2": "fonts/JetBrainsMono-Medium.woff2",
    "jetbrains-mono-latin-700-normal.woff2": "fonts/JetBrainsMono-Bold.woff2",
};

function assetFileName(asset) {
    const original = (asset.originalFileNames?.[0] ?? asset.names?.[0] ?? "").split("/").pop();
    return fontFileNames[original] ?? "assets/[name]-[hash][extname]";
}

export default defineConfig({
    plugins: [tailwindcss()],
    build: {
        outDir: process.env.KOVO_WEB_OUT_DIR || "dist",
        emptyOutDir: true,
        // Fonts stay files of their own so the runtime can serve them with long-lived caching.
        assetsInlineLimit: 0,
        // The page is one script module by design; the runtime embeds it whole.
        chunkSizeWarningLimit: 1024,
        rolldownOptions: {
            output: { assetFileNames: assetFileName },
        },
    },
});
