import type { Dictionary } from './en';

export const de: Dictionary = {
  about: { close: 'Schließen' },
  canvas: {
    empty: {
      title: 'Kein Modell geöffnet',
      hint: 'Öffnen Sie eine IFC-Datei, um das Gebäudemodell hier anzuzeigen.',
    },
    toolWindow: 'Werkzeug',
    tools: {
      section: 'Schnittebene',
      clip: 'Schnittbox',
      markup: 'Markierungen',
      grids: 'Raster',
      points: 'Punktwolken',
      sun: 'Sonne und Himmel',
      walk: 'Gehen',
    },
  },
  delete: { title: 'Aus dem Modell löschen?' },
  dock: {
    pending: 'Diese Ansicht ist in dieser Version noch nicht verfügbar.',
    side: {
      left: 'Linkes Panel',
      right: 'Rechtes Panel',
      top: 'Obere Leiste',
      bottom: 'Statusleiste',
      tools: 'Werkzeugleiste',
    },
    marketplace: { title: 'Panel-Katalog' },
  },
  export: { title: 'IFC exportieren' },
  loader: { opening: '{file} wird geöffnet…' },
  menu: { popup: 'Popup' },
  openError: {
    notAvailable: 'Das Öffnen von Modellen ist in dieser Version noch nicht verfügbar: {file}',
  },
  right: { tables: 'Tabellen' },
  settings: { title: 'Ansichtseinstellungen' },
  status: {
    ready: 'Bereit',
    noModels: 'Keine Modelle geladen',
    modeDesktop: 'Desktop',
    modeBrowser: 'Browser',
  },
  topbar: { appName: 'Quovix', subtitle: 'IFC-Modellbetrachter' },
  update: { title: 'Softwareaktualisierung' },
};
