// The application chunk of the main window, loaded on demand so that other roles never pay for it.

import { render } from 'preact';
import { createViewer } from './viewer';
import { installEmbedding, openSampleFromQuery } from './embedding';
import { installPageHooks } from './page_hooks';
import { setProgress, showLoader, startMemorySampling } from './loader_state';
import { createUrlOpener, installUrlOpenHook } from './url_open';
import { openDockTool } from './dock_tools';
import { SAMPLE_FILE_NAME, sampleModelUrl } from './sample_model';
import { MainWindow } from './MainWindow';
import { startWebToolHost } from '../automation/web_host';
import { toPageModels } from './browser_panels';
import { openError } from './open_errors';
import { handleDriveStart } from './gdrive_host';

export function mountViewer(root: HTMLElement): () => void {
  const viewer = createViewer();
  render(<MainWindow viewer={viewer} />, root);
  const removeHooks = installPageHooks(viewer.root);
  void handleDriveStart(viewer.root);
  const stopSampling = startMemorySampling();
  const openModels = () => viewer.root.registry.models.peek();
  const urlOpener = createUrlOpener({
    isLoading: () => viewer.root.isBusy(),
    started: (name) => showLoader(name, 'loader.downloadingUrl'),
    progress: (percent) => setProgress(percent, 'loader.downloadingUrl'),
    open: async (file, add) => {
      const before = openError.peek();
      await viewer.root.open([{ kind: 'file', file }], add);
      const after = openError.peek();
      return after !== null && after !== before ? (after.message ?? after.kind) : null;
    },
  });
  const removeUrlHook = installUrlOpenHook(urlOpener);
  const embed = {
    openSample: () => urlOpener.openOwn(sampleModelUrl(), false, SAMPLE_FILE_NAME),
    setTool: openDockTool,
  };
  const removeEmbedding = installEmbedding(viewer.root, window, embed);
  openSampleFromQuery(embed);
  const stopToolHost = startWebToolHost(openModels, {
    models: () => toPageModels(openModels()),
    modelBounds: () => viewer.host.modelBounds(),
    viewCommand: (id) => viewer.tools.peek()?.viewCommand(id) ?? false,
    fitCamera: () => viewer.host.fitCameraView(),
    capture: async () => (await viewer.host.current?.captureScreenshot()) ?? null,
    drawDistance: (a, b) => {
      const tools = viewer.tools.peek();
      if (!tools) return;
      const store = tools.measureStore;
      const type = store.state.peek().type;
      store.setType('distance');
      store.addPoint([a[0]!, a[1]!, a[2]!]);
      store.addPoint([b[0]!, b[1]!, b[2]!]);
      store.finishChain();
      if (type !== 'distance') store.setType(type);
      tools.requestRender();
    },
    lengthUnitScale: () => openModels()[0]?.store?.lengthUnitScale ?? null,
    busy: () => viewer.root.isBusy(),
    openProblem: () => openError.peek(),
    canvasTools: () => viewer.tools.peek(),
    urlOpener,
  });
  return () => {
    stopToolHost();
    removeHooks();
    removeEmbedding();
    removeUrlHook();
    stopSampling();
    render(null, root);
    viewer.dispose();
  };
}
