// Start-up, in order, once the markup above is in place.

function start() {
  wireShell();
  wireSide();
  wireViewer();
  wireAI();
  for (const prop of ['--side-size', '--ai-size']) {
    const v = store.get(prop);
    if (v) $('app').style.setProperty(prop, v);
  }
  showAI(window.innerWidth >= 1100 && store.get('ai-hidden') !== '1', false);
  if (window.innerWidth < 720) showSide(false);
  clearEditor();

  Promise.all([api('/api/status'), api('/api/categories')]).then(([status, cats]) => {
    $('stats').textContent = indexLine(status);
    categories = cats;
    catLabel = Object.fromEntries(cats.map((c) => [c.key, c.label]));
    setTab('tree');
  }, (e) => {
    msg(e.message, 'err');
    $('sidebar').innerHTML = '<div class="empty">Не удалось загрузить индекс. Проверьте путь ONEC_ANALYSIS и перезапустите студию.</div>';
  });

  api('/api/branding').then((b) => {
    if (b && b.service_name) {
      $('brandname').textContent = b.service_name;
      document.title = b.service_name;
    }
  }, () => {});

  loadModels();

  api('/api/features').then((f) => {
    features = f || {};
    featuresArrived();
    if (tab === 'meta') renderMeta();
  }, () => {});
}

start();
