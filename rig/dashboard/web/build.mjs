// Bundles the page in SRCDIR (the web folder of the sources) into OUTDIR: index.html, app.js
// and app.css, which the build embeds in tesmora-host, and trace.js and trace.css, its replay
// mode, which tesmora-host view writes inline into a trace page. It runs beside its npm
// install, in the build tree; nothing is loaded from elsewhere at run time.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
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
  entryPoints: { app: join(srcdir, 'src/main.js'), trace: join(srcdir, 'src/trace_main.js') },
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  outdir,
  nodePaths: [join(here, 'node_modules')],
  logLevel: 'warning',
});
copyFileSync(join(srcdir, 'index.html'), join(outdir, 'index.html'));
// The trace page holds the replay mode's files inside <script> and <style>: nothing in them may
// end that element early.
for (const file of ['trace.js', 'trace.css']) {
  if (/<\/(script|style)|<!--/i.test(readFileSync(join(outdir, file), 'utf8'))) {
    console.error(`${file} holds "</script", "</style" or "<!--": it cannot be written inline`);
    process.exit(1);
  }
}
