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

// The main window's interface is a chunk of its own, which main.ts imports once its start-up reads
// are sent: the page fetches it, the chunks it imports and the faces it waits for, from the start,
// beside the entry.
function preloadMainWindow(): Plugin {
  return {
    name: 'orvem-preload-main-window',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle || !ctx.filename.endsWith('/index.html')) return;
        const root = Object.values(bundle).find((c) => c.type === 'chunk' && c.facadeModuleId?.endsWith('/src/main_window.ts'));
        if (!root || root.type !== 'chunk') return;
        const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry && c.name === 'main');
        // What the entry imports is preloaded already.
        const files: string[] = entry?.type === 'chunk' ? [...entry.imports] : [];
        const skip = files.length;
        const visit = (name: string) => {
          const c = bundle[name];
          if (!c || c.type !== 'chunk' || files.includes(name) || c.isEntry) return;
          files.push(name);
          c.imports.forEach(visit);
        };
        visit(root.fileName);
        const chunks = files.slice(skip);
        // Their style sheets too, in the order the import would add them (what a chunk imports before
        // its own), so that the import finds them loaded.
        const sheets: string[] = [];
        const seen = new Set<string>();
        const cssOf = (name: string) => {
          const c = bundle[name];
          if (!c || c.type !== 'chunk' || seen.has(name) || c.isEntry) return;
          seen.add(name);
          c.imports.forEach(cssOf);
          for (const f of c.viteMetadata?.importedCss ?? []) if (!sheets.includes(f)) sheets.push(f);
        };
        cssOf(root.fileName);
        // And the faces those sheets name: the page waits for the interface's and the terminal's before
        // it builds them, and would otherwise ask for them only once its script has run.
        const fonts: string[] = [];
        for (const f of sheets) {
          const a = bundle[f];
          const text = a?.type === 'asset' ? String(a.source) : '';
          for (const m of text.matchAll(/url\(\/(assets\/[^)]+\.woff2)\)/g)) if (!fonts.includes(m[1])) fonts.push(m[1]);
        }
        const link = (rel: string, more: Record<string, string> = {}) => (f: string) => ({
          tag: 'link',
          attrs: { rel, ...more, crossorigin: true, href: `/${f}` },
          injectTo: 'head' as const,
        });
        return [
          ...chunks.map(link('modulepreload')),
          ...sheets.map(link('stylesheet')),
          ...fonts.map(link('preload', { as: 'font', type: 'font/woff2' })),
        ];
      },
    },
  };
}

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  base: '/',
  publicDir: 'public',
  plugins: [minifyScripts(), preloadMainWindow()],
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
