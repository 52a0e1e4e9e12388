// The page's entry, bundled by esbuild into web/bundle.js (scripts/web-bundle.sh):
// the frame first, then the panels, then start-up, which wires them all and
// publishes window.studio. The panels' namespaces are what the bundle hands
// out: the page's only global names besides window.studio.
export { Shell } from './shell.js';
export { Side } from './side.js';
export { Viewer } from './viewer.js';
export { Navigate } from './navigate.js';
export { AI } from './ai.js';
import './changes.js';
import './start.js';
