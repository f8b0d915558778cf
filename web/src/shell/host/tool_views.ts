// The tools' views as one chunk, loaded after the tools themselves.

export { CanvasOverlays } from './CanvasOverlays';
export { CanvasToolbar } from './CanvasToolbar';
export { ExplainFilterEntry } from './ExplainMenu';
