// The application chunk of the main window, loaded on demand so that other roles never pay for it.

import { render } from 'preact';
import { installOpenHooks } from '../features/open/state';
import { MainWindow } from './MainWindow';

export function mountViewer(root: HTMLElement): void {
  render(<MainWindow />, root);
  installOpenHooks();
}
