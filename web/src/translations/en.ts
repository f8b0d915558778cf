// English is the reference dictionary: every key the front end uses has its text here. The
// top-level keys are the namespaces, one per area of the interface, the same in every language;
// an empty one is waiting for its feature's texts.
export const en = {
  memoryNotice: {},
  federation: {},
  topbar: {
    appName: 'Quovix',
    subtitle: 'IFC model viewer',
  },
  settings: {
    nativeLabel: 'Native',
    title: 'Viewer settings',
    nativeLoadingModels: 'Loading model data…',
    nativeExporting: 'Export in progress…',
    nativeExportSaved: 'Export saved: {path}',
    nativeExportFailed: 'Export failed: {error}',
  },
  dock: {
    pending: 'This view is not available in this version yet.',
    side: {
      left: 'Left panel',
      right: 'Right panel',
      top: 'Top bar',
      bottom: 'Status bar',
      tools: 'Tool strip',
    },
    marketplace: {
      title: 'Panel marketplace',
    },
    properties: 'Properties',
    associate: 'Associate',
    color: 'Colorize',
    ids: 'IDS validation',
    tables: 'Tables',
    bcf: 'BCF views',
    ai: 'Assistant',
    plugin: 'Plugin panel',
    rail: 'Panels',
    resize: 'Resize panel',
    grid: 'Grid',
    gridAt: 'Grid @ {elevation} m',
  },
  associate: {},
  compare: {},
  tables: {},
  filterScope: {},
  bcf: {},
  ai: {},
  color: {},
  filter: {
    title: 'Filters',
  },
  presets: {
    actual: 'Actual',
    inspectionLoading: 'Checking the rules…',
    rulePassed: 'Passed',
    ruleFailed: 'Failed',
    rename: 'Rename',
    exportOne: 'Export',
    remove: 'Remove',
    confirm: 'Save',
    cancel: 'Cancel',
    namePlaceholder: 'Preset name',
    exportAll: 'Export all',
    import: 'Import',
    importFailed: 'Could not read the file: {error}',
  },
  labels: {
    title: 'Labels',
  },
  structure: {
    title: 'Structure editor',
  },
  menu: {
    popup: 'Popup',
    search: 'Search…',
    nothing: 'Nothing to choose',
    ascending: 'A → Z',
    descending: 'Z → A',
    measure: 'Measure',
  },
  about: {
    close: 'Close',
  },
  update: {
    title: 'Software update',
    checkFailed: 'Could not check for updates:',
    foundVersion: 'Version {version} is available.',
    upToDate: 'You have the latest version.',
    download: 'Download & restart',
    downloading: 'Downloading…',
    later: 'Later',
    errorPrefix: 'Update failed: ',
    progress: 'Downloaded {percent}%',
  },
  left: {
    title: 'Model tree',
  },
  right: {
    tables: 'Tables',
  },
  status: {
    ready: 'Ready',
    noModels: 'No models loaded',
    modeDesktop: 'Desktop',
    modeBrowser: 'Browser',
  },
  export: {
    current: 'current',
    title: 'Export IFC',
    federationBody:
      'The models were merged as separate projects in one file: their projects could not be combined.',
    ifc5DroppedBody: '{n} element(s) with geometry were left out of the IFC5 export.',
  },
  openError: {
    notAvailable: 'Opening models is not available in this version yet: {file}',
  },
  location: {},
  loader: {
    opening: 'Opening {file}…',
    stream: {
      title: 'Geometry streams',
      phase: {
        extracting: 'Extracting',
        streaming: 'Streaming',
        done: 'Done',
        failed: 'Failed',
      },
      extracting: 'Extracting the model from the archive…',
      received: '{shards} shards received',
      meshing: 'Meshing {percent}%',
      extractedTo: 'Extracted to {path}',
      columns: {
        received: 'Received',
        reply: 'Reply',
      },
      rows: {
        shards: 'Shards',
        meshes: 'Meshes',
        vertices: 'Vertices',
        triangles: 'Triangles',
      },
      times: {
        parse: 'Parse',
        geometry: 'Geometry',
        native: 'Native total',
        page: 'Page total',
      },
      milliseconds: '{value} ms',
      seconds: '{value} s',
      agree: "The received counts equal the reply's totals",
      differ: "The received counts differ from the reply's totals",
      failedAt: {
        extract: 'Extraction failed',
        stream: 'Stream failed',
        shard: 'Shard {index} failed',
      },
      streamName: 'Stream {name}',
      failed: 'Packed shard stream failed for {cacheKey}',
      stalled:
        'Packed shard path stream stalled for {cacheKey}: shards={read}/{ready} processed={processed}',
      badReply: 'The desktop program sent a reply the viewer cannot read',
      shard: {
        payload: 'Unsupported packed geometry shard payload: {type}',
        tooSmall: 'Packed geometry cache shard too small for header',
        magic: 'Invalid packed geometry cache shard magic',
        version: 'Unsupported packed geometry cache shard version: {version}',
        truncated: 'Packed geometry cache shard truncated: have {have}, need {need}',
        outOfBounds: 'Packed geometry cache shard mesh {mesh} pool offset out of bounds',
      },
    },
    exporting: 'Exporting…',
  },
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
  ids: {
    title: 'IDS validation',
  },
  clash: {
    title: 'Clash detection',
  },
  markup: {
    title: 'Markup',
  },
  annotations: {},
  delete: {
    title: 'Delete from the model?',
    countLabel: 'Elements:',
    body: 'The elements are removed from the model. Undo brings them back.',
    cancel: 'Cancel',
    confirm: 'Delete',
  },
  points: {},
  loadReport: {},
  controls: {},
  loadQuiet: {
    stop: 'Stop loading',
    wait: 'Keep waiting',
  },
  gdrive: {},
};

/** A dictionary of another language: any subset of the English tree. */
export type Dictionary = DeepPartial<typeof en>;
type DeepPartial<T> = { [K in keyof T]?: T[K] extends string ? string : DeepPartial<T[K]> };
