// The application chunk of the main window, loaded on demand so that other roles never pay for it.

import { render } from 'preact';
import { installOpenHooks } from '../features/open/state';
import { MainWindow } from './MainWindow';
import { openInMonitor } from './path_stream';

export function mountViewer(root: HTMLElement): void {
  render(<MainWindow />, root);
  installOpenHooks((request) => void openInMonitor(request.path, request.name));
}
