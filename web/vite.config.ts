// Builds the two pages into dist/, which the program embeds. Everything the pages load comes from
// this build: no CDN, no inline scripts besides the colour-scheme one the pages carry themselves.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web view is WebKitGTK 2.50.
    target: 'safari17',
    // Fonts and images stay files: the policy allows data: fonts, but a file is cached and hashed.
    assetsInlineLimit: 0,
    // WebKit knows modulepreload; the polyfill would only add code.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        settings: resolve(import.meta.dirname, 'settings.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        hashCharacters: 'hex',
      },
    },
  },
});
