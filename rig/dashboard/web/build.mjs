// Bundles the page in SRCDIR (the web folder of the sources) into OUTDIR: index.html, app.js
// and app.css, which the build embeds in tesmora-host. It runs beside its npm install, in the
// build tree; nothing is loaded from elsewhere at run time.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [srcdir, outdir] = process.argv.slice(2);
if (!srcdir || !outdir) {
  console.error('usage: node build.mjs SRCDIR OUTDIR');
  process.exit(2);
}
mkdirSync(outdir, { recursive: true });
await esbuild.build({
  entryPoints: { app: join(srcdir, 'src/main.js') },
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  outdir,
  nodePaths: [join(here, 'node_modules')],
  logLevel: 'warning',
});
copyFileSync(join(srcdir, 'index.html'), join(outdir, 'index.html'));
