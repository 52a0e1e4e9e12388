// Start-up, in order, once the markup above is in place; then the page's one
// hook for its browser tests, window.studio.

import { Shell } from './shell.js';
import { Side } from './side.js';
import { Viewer } from './viewer.js';
import { Navigate } from './navigate.js';
import { AI } from './ai.js';
import { Outline } from './outline.js';
import { Hierarchy } from './hierarchy.js';
import { Problems } from './problems.js';
import { Changes } from './changes.js';

(() => {

const { $, api, msg, store, showAI, showSide, setTab, indexLine } = Shell;

// Below this width the AI panel starts hidden, so that the code keeps room
// for some hundred columns; the user's own choice (ai-hidden: "1" hidden,
// "0" shown, written when the panel is hidden or shown by hand) wins. Below
// 1100 px the panel floats over the code and always starts hidden.
const AI_ROOM = 1600;

function aiShownAtStart() {
  if (window.innerWidth < 1100) return false;
  const chosen = store.get('ai-hidden');
  return chosen === '0' || (chosen !== '1' && window.innerWidth >= AI_ROOM);
}

function start() {
  Shell.wireShell();
  Side.wireSide();
  Viewer.wireViewer();
  Navigate.wireNavigate();
  Hierarchy.wireHierarchy();
  AI.wireAI();
  Problems.wireProblems();
  Changes.wireChanges();
  for (const prop of ['--side-size', '--ai-size']) {
    const v = store.get(prop);
    if (v) $('app').style.setProperty(prop, v);
  }
  showAI(aiShownAtStart(), false);
  if (window.innerWidth < 720) showSide(false);
  Viewer.clearEditor();

  Promise.all([api('/api/status'), api('/api/categories')]).then(([status, cats]) => {
    $('stats').textContent = indexLine(status);
    Shell.setCategories(cats);
    setTab('tree');
    // What the address and the history entry hold (a reload, a copied
    // address), once the category labels are there for the breadcrumbs.
    return Shell.restorePlace();
  }, (e) => {
    msg(e.message, 'err');
    $('sidebar').innerHTML = '<div class="empty">Не удалось загрузить индекс. Проверьте путь ONEC_ANALYSIS и перезапустите студию.</div>';
  });

  api('/api/branding').then((b) => {
    if (b && b.service_name) {
      $('brandname').textContent = b.service_name;
      $('pagename').textContent = b.service_name;
      document.title = b.service_name;
    }
  }, () => {});

  AI.loadModels();

  api('/api/features').then(Shell.setFeatures, () => {});
}

// What the browser tests and the screenshots script drive and read, so that
// they never reach into a panel. The state views are copies: writing to
// them changes nothing on the page.
//   await studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl', 30);
//   studio.curLine()                     -> 30
//   studio.state.side.mentions[0].line   -> the first line mentioning its first object
window.studio = Object.freeze({
  openPath: Side.openPath,              // (path as written, line?) -> Promise
  openHandler: Side.openHandler,        // ('ОбщийМодуль.Модуль.Процедура') -> Promise
  resolvePath: Side.resolvePath,        // (path) -> Promise of the /api/resolve reply
  openModule: Viewer.openModule,        // (id, {line, term}?) -> Promise of true when shown
  goLine: (n) => { Viewer.goLine(n); Shell.navigated(); },   // (n), a jump of its own in the history
  findInModule: Viewer.findInModule,    // (term)
  closeTab: Viewer.closeTab,            // (id)
  closeAll: Viewer.closeAll,            // every tab closed, the module cache emptied
  current: () => Viewer.view().current, // {id, path, object_name, category, symbols} or null
  curLine: Viewer.curLine,              // the current line, 0 for none
  lineCount: Viewer.lineCount,          // the open module's lines, 0 without one
  setFeatures: Shell.setFeatures,       // features as if /api/features had answered them
  goDefinition: Navigate.goDefinition,  // ({line, col}) -> Promise: F12 at that place of the open module
  showUsages: Side.showUsages,          // (module id, declaration line): the usages view
  showHierarchy: Hierarchy.show,        // (module id, line, 'in' | 'out'): the call hierarchy of the method there
  setMarkers: Viewer.setMarkers,        // (module id, [{line, severity, text}]): marks beside the code's lines
  setTooltipSource: Viewer.setTooltipSource,   // (({line, col}) -> Promise of text or null) or null
  openDiff: Changes.openDiff,           // ({path, from, to, line}) -> Promise of true when shown
  closeDiff: Changes.closeDiff,
  showFileHistory: Changes.showFileHistory,      // (path) -> Promise: the versions it changed in
  showMethodHistory: Changes.showMethodHistory,  // (module id, line) -> Promise: the method's versions
  back: Navigate.back,                  // Alt+Left
  forward: Navigate.forward,            // Alt+Right
  state: Object.freeze({
    get shell() { return Shell.view(); },
    get side() { return Side.view(); },
    get viewer() { return Viewer.view(); },
    get ai() { return AI.view(); },
    get navigate() { return Navigate.view(); },
    get outline() { return Outline.view(); },
    get hierarchy() { return Hierarchy.view(); },
    get problems() { return Problems.view(); },
    get changes() { return Changes.view(); },
  }),
  text: Object.freeze({
    plural: Shell.plural, markTerm: Side.markTerm, highlight: Viewer.highlight, renderMarkdown: AI.renderMarkdown,
    fuzzyScore: Shell.fuzzyScore, addressOf: Shell.addressOf, placeOf: Shell.placeOf,
    keywords: Object.freeze([...Viewer.KEYWORDS]),
  }),
});

start();
})();
