// Builds the two pages into dist/, which the program embeds. Everything the pages load comes from
// this build: no CDN, no inline scripts besides the colour-scheme one the pages carry themselves.
// Vite 6, because the build must run on Debian 12's node 18 (Vite 7 and later need node 20).
import { fileURLToPath } from 'node:url';
import { minify } from '@swc/core';
import { defineConfig, type Plugin } from 'vite';

// SWC's minifier leaves smaller scripts than esbuild's, in a fraction of terser's time. It works on
// the finished chunks because Vite prints every chunk again after renderChunk (lowering to the target).
function minifyScripts(): Plugin {
  return {
    name: 'orvem-minify-scripts',
    apply: 'build',
    async generateBundle(_options, bundle) {
      // All at once: SWC minifies on node's worker threads.
      const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
      await Promise.all(
        chunks.map(async (chunk) => {
          const out = await minify(chunk.code, {
            module: true,
            ecma: 2020,
            compress: { passes: 2 },
            mangle: { toplevel: true },
            format: { comments: false },
          });
          chunk.code = out.code;
        }),
      );
    },
  };
}

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  base: '/',
  publicDir: 'public',
  plugins: [minifyScripts()],
  // Licence comments stay out of the style sheets too.
  esbuild: { legalComments: 'none' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web view is WebKitGTK 2.50.
    target: 'safari17',
    minify: false,
    cssMinify: 'esbuild',
    // Fonts and images stay files: the policy allows data: fonts, but a file is cached and hashed.
    assetsInlineLimit: 0,
    // WebKit knows modulepreload; the polyfill would only add code.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: { main: page('index.html'), settings: page('settings.html') },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        hashCharacters: 'hex',
      },
    },
  },
});
