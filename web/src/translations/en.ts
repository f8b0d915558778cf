// English is the reference dictionary: every key the front end uses has its text here. The
// top-level keys are the namespaces, one per area of the interface, the same in every language;
// an empty one is waiting for its feature's texts.
export const en = {
  memoryNotice: {},
  federation: {},
  topbar: { appName: 'Quovix', subtitle: 'IFC model viewer' },
  settings: { nativeLabel: 'Native', title: 'Viewer settings' },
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
  associate: {},
  compare: {},
  tables: {},
  filterScope: {},
  bcf: {},
  ai: {},
  color: {},
  filter: {},
  presets: {},
  labels: {},
  structure: {},
  menu: { popup: 'Popup' },
  about: { close: 'Close' },
  update: { title: 'Software update' },
  left: {},
  right: { tables: 'Tables' },
  status: {
    ready: 'Ready',
    noModels: 'No models loaded',
    modeDesktop: 'Desktop',
    modeBrowser: 'Browser',
  },
  export: { current: 'current', title: 'Export IFC' },
  openError: { notAvailable: 'Opening models is not available in this version yet: {file}' },
  location: {},
  loader: { opening: 'Opening {file}…' },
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
    walkFov: 'Field of view',
    walkStepHeight: 'Step height',
    walkThirdPerson: 'Third-person view',
  },
  ids: {},
  clash: {},
  markup: {},
  annotations: {},
  delete: { title: 'Delete from the model?' },
  points: {},
  loadReport: {},
  controls: {},
  loadQuiet: { stop: 'Stop loading', wait: 'Keep waiting' },
  gdrive: {},
};

/** A dictionary of another language: any subset of the English tree. */
export type Dictionary = DeepPartial<typeof en>;
type DeepPartial<T> = { [K in keyof T]?: T[K] extends string ? string : DeepPartial<T[K]> };
