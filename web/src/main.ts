import './styles.css';
import { boot } from './shell/boot';

boot();
