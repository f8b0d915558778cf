// English is the reference dictionary: every key the front end uses has its text here.
export const en = {
  about: { close: 'Close' },
  canvas: {
    empty: {
      title: 'No model is open',
      hint: 'Open an IFC file to view the building model here.',
    },
    toolWindow: 'Tool',
    tools: {
      section: 'Section plane',
      clip: 'Clip box',
      markup: 'Markup',
      grids: 'Grids',
      points: 'Point clouds',
      sun: 'Sun and sky',
      walk: 'Walk',
    },
  },
  delete: { title: 'Delete from the model?' },
  dock: {
    pending: 'This view is not available in this version yet.',
    side: {
      left: 'Left panel',
      right: 'Right panel',
      top: 'Top bar',
      bottom: 'Status bar',
      tools: 'Tool strip',
    },
    marketplace: { title: 'Panel marketplace' },
  },
  export: { title: 'Export IFC' },
  loader: { opening: 'Opening {file}…' },
  menu: { popup: 'Popup' },
  openError: { notAvailable: 'Opening models is not available in this version yet: {file}' },
  right: { tables: 'Tables' },
  settings: { title: 'Viewer settings' },
  status: {
    ready: 'Ready',
    noModels: 'No models loaded',
    modeDesktop: 'Desktop',
    modeBrowser: 'Browser',
  },
  topbar: { appName: 'Quovix', subtitle: 'IFC model viewer' },
  update: { title: 'Software update' },
};

/** A dictionary of another language: any subset of the English tree. */
export type Dictionary = DeepPartial<typeof en>;
type DeepPartial<T> = { [K in keyof T]?: T[K] extends string ? string : DeepPartial<T[K]> };
