// The one page of the renderer's and the engine's browser checks and of the viewer and engine
// benchmarks: the canvas and the styles are the same, `?page=` picks which script drives it.

const PAGES: Record<string, () => Promise<unknown>> = {
  renderer: () => import('../renderer/main'),
  bench: () => import('../viewer_bench/main'),
  engine: () => import('../engine_check/main'),
  'engine-bench': () => import('../engine_bench/main'),
  'saved-view': () => import('../saved_view/main'),
  'bcf-bench': () => import('../bcf_bench/main'),
  labels: () => import('../labels/main'),
  'plugin-bench': () => import('../plugin_bench/main'),
  textures: () => import('../textures/main'),
  'markup-bench': () => import('../markup_bench/main'),
};

const page = new URLSearchParams(location.search).get('page') ?? '';
const load = PAGES[page];
if (load) void load();
else document.title = `unknown page "${page}"`;
