// The page around the programs: it loads the module once, starts a program on a click, a
// tap or a key (sound and focus need the visitor's gesture), hands the machine the page's
// keys (the keyboard's, the on-screen keys', the phone keyboard's text, the wheel's and a
// swipe's lines), draws what the web host presents, carries the text screen as text, and
// offers the files a program writes.
// window.kelwarnPage tells how the run goes: its state, the frames and pictures shown, the
// events the page sent the machine and those it has taken, the bells rung, whether the
// program waits for a key with none left to take, and when (ms since navigation) the page
// was ready, the run started and the intro's first picture came; whether the page takes
// touch, the screen's text (null in a graphics mode), what was last announced of it, and
// the lines scrolled; whether the shown file's dots are square, which full view the
// Fullscreen control gives (the browser's "fullscreen", or the page's own "page"
// where the browser has none) and whether it is on, and the site's offline copy
// ("kept" once the service worker holds it).
'use strict';

(() => {
  const $ = (selector) => document.querySelector(selector);
  const canvas = $('#screen');
  // Desynchronized: the picture goes to the screen without waiting on the page's compositing
  // (a third less of the page's CPU time at 70 pictures a second).
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const frame = $('#frame');
  const consoleBox = $('#console');
  const screenText = $('#screen-text');
  const screenNews = $('#screen-news');
  const typing = $('#typing');
  const copyButton = $('#copy-text');
  const startButton = $('#start');
  const againButton = $('#again');
  const exitCode = $('#exit-code');
  const appFile = $('#app-file');
  const sharp = $('#sharp');
  const sharpCanvas = $('#sharp-screen');
  const sharpContext = sharpCanvas.getContext('2d', { alpha: false });
  const leaveFullView = $('#leave-full-view');
  const fullscreenButton = $('#fullscreen');
  const maxFileBytes = 16 << 20;  // a news file far larger than any art file

  let program = new URLSearchParams(location.search).get('program') === 'newsview' ? 'newsview' : 'dravint';
  let compiled = null;   // the WebAssembly module, compiled once for every run
  let shippedNews = null;
  let ownNews = null;    // { name, bytes }: the visitor's file in place of the news file
  let run = null;        // the current run: its key queue and whether it is to stop
  let audio = null;
  let bell = { buffer: null, rate: 0, ends: 0 };
  const swallowed = new Set();  // the page's own keys, held down

  const status = window.kelwarnPage = {
    state: 'loading', program, frames: 0, pictures: 0, keys: 0, bells: 0, idle: false, exitCode: null,
    readyMs: null, startMs: null, firstIntroFrameMs: null, error: null, caption: '',
    touch: false, text: null, announced: '', lines: 0, sent: 0, squareDots: false, fullView: 'fullscreen',
    fullViewOn: false, offline: 'none',
  };

  // ---------------------------------------------------------------- the program's choice

  function showProgram() {
    status.program = program;
    document.title = `${program} · kelwarn pack`;
    for (const section of document.querySelectorAll('.program')) section.hidden = section.dataset.program !== program;
    for (const name of ['dravint', 'newsview']) {
      const link = $(`#go-${name}`);
      if (name === program) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    $('#news-source').textContent = ownNews ? `Showing ${ownNews.name} in place of news1197.klw.` : '';
    for (const key of document.querySelectorAll('#keys button')) {
      key.hidden = !key.dataset.program.split(' ').includes(program);
    }
    startButton.textContent = status.touch ? `Tap to start ${program}` : `Click or press a key to start ${program}`;
  }

  // A touch device by what its pointers are, or once a finger touches the page.
  function takeTouch(on) {
    if (status.touch === on) return;
    status.touch = on;
    document.body.classList.toggle('touch', on);
    showProgram();
  }

  // What the news file says of itself (its SAUCE title, author and group), beside the picture.
  function showCaption(text) {
    status.caption = text;
    const caption = $('#news-caption');
    caption.textContent = text;
    caption.hidden = !text;
  }

  // Art drawn for square pixels is shown one dot a pixel, not at the CRT's 4:3.
  function showSquareDots(on) {
    if (status.squareDots === on) return;
    status.squareDots = on;
    layout();
  }

  // ---------------------------------------------------------------- the picture

  // The largest box of the picture's shape the frame holds, centred in it: the CRT's 4:3,
  // or the dots' own for art drawn for square pixels. The text lies over it.
  const box = { left: 0, top: 0, width: 0, height: 0 };
  function layout() {
    const width = frame.clientWidth, height = frame.clientHeight;
    const shape = status.squareDots ? canvas.width / canvas.height : 4 / 3;
    const h = Math.min(height, width / shape);
    Object.assign(box, { width: h * shape, height: h, left: (width - h * shape) / 2, top: (height - h) / 2 });
    for (const element of [canvas, sharpCanvas, screenText]) {
      element.style.left = `${box.left}px`;
      element.style.top = `${box.top}px`;
    }
    for (const element of [canvas, sharpCanvas]) {
      element.style.width = `${box.width}px`;
      element.style.height = `${box.height}px`;
    }
    sharpCanvas.hidden = !sharp.checked;
    if (sharp.checked) magnify(0, canvas.height);
    fitText();
  }

  // Sharp pixels, as the window makes them: the picture magnified by the whole factor that
  // first reaches the box's device pixels, dots copied without smoothing, then brought to
  // the box's size in one smooth step. The same box as without: never smaller.
  const mostMagnified = 6;
  let magnification = 0;
  function magnify(top, bottom) {
    const ratio = window.devicePixelRatio || 1;
    const k = Math.min(mostMagnified, Math.max(1, Math.ceil(box.height * ratio / canvas.height - 0.001)));
    if (k !== magnification || sharpCanvas.width !== canvas.width * k || sharpCanvas.height !== canvas.height * k) {
      magnification = k;
      sharpCanvas.width = canvas.width * k;
      sharpCanvas.height = canvas.height * k;
      [top, bottom] = [0, canvas.height];
    }
    if (bottom <= top) return;
    sharpContext.imageSmoothingEnabled = false;
    sharpContext.drawImage(canvas, 0, top, canvas.width, bottom - top, 0, top * k, canvas.width * k, (bottom - top) * k);
  }

  // The host's picture in the canvas's own layout, lines [top, bottom) of it new: only they
  // are drawn, straight from the module's memory (the view is made anew when that moves).
  let image = null;
  function present(session, pixels, width, height, top, bottom) {
    if (session !== run) return;
    status.frames++;
    if (!pixels) return;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      if (status.squareDots || sharp.checked) layout();
    }
    if (!image || image.data.buffer !== pixels.buffer || image.data.byteOffset !== pixels.byteOffset ||
        image.width !== width || image.height !== height) {
      image = new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length), width, height);
    }
    context.putImageData(image, 0, 0, 0, top, width, bottom - top);
    if (sharp.checked) magnify(top, bottom);
    status.pictures++;
    if (width === 640 && status.firstIntroFrameMs === null) status.firstIntroFrameMs = performance.now();
  }

  // ---------------------------------------------------------------- the screen's text

  // The text screen as text, a row a line, its cells over the picture's: a row as high as
  // the picture's, the font's columns stretched to the picture's width.
  let textRows = [];
  let textColumns = 80;
  const probe = document.createElement('span');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font-family:monospace';

  function fitText() {
    if (screenText.hidden || !textRows.length || !box.height) return;
    const rowHeight = box.height / textRows.length;
    screenText.style.fontSize = probe.style.fontSize = `${rowHeight}px`;
    screenText.style.lineHeight = `${rowHeight}px`;
    probe.textContent = 'M'.repeat(textColumns);
    const natural = probe.getBoundingClientRect().width || 1;
    screenText.style.width = `${natural}px`;
    screenText.style.height = `${box.height}px`;
    screenText.style.transform = `scaleX(${box.width / natural})`;
  }

  function showText(text, columns) {
    status.text = text;
    copyButton.disabled = text === null;
    if (text === null) {
      screenText.hidden = true;
      screenText.textContent = '';
      textRows = [];
      return;
    }
    const rows = text.split('\n');
    rows.pop();  // every row ends with a line feed
    // The fit asks the browser for a layout: only when the shape changed (a new box is
    // fitted by the layout).
    const reshaped = screenText.hidden || rows.length !== textRows.length || columns !== textColumns;
    textRows = rows;
    textColumns = columns;
    screenText.textContent = text;
    screenText.hidden = false;
    if (reshaped) fitText();
    announceSoon();
  }

  // What a screen reader is told: the rows that were not on the screen when it was last
  // told, once the screen has held still a moment (a scroll tells the line that came in,
  // the form the answer as it stands, a redrawn screen all of it).
  let told = [];
  let announcing = null;
  function announceSoon() {
    clearTimeout(announcing);
    announcing = setTimeout(() => {
      announcing = null;
      const before = new Set(told);
      const fresh = textRows.filter((row) => row.trim() && !before.has(row));
      told = textRows;
      if (!fresh.length) return;
      status.announced = screenNews.textContent = fresh.join('\n');
    }, 300);
  }

  async function copyText() {
    if (status.text === null) return;
    try {
      await navigator.clipboard.writeText(status.text);
    } catch (e) {
      // No asynchronous clipboard here: the text selected and copied as a visitor would.
      const range = document.createRange();
      range.selectNodeContents(screenText);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      document.execCommand('copy');
    }
  }

  // The visitor has selected some of the screen's text: Ctrl+C and Ctrl+Insert copy it.
  function textSelected() {
    const selection = getSelection();
    return !selection.isCollapsed && screenText.contains(selection.anchorNode);
  }

  // ---------------------------------------------------------------- sound

  function wakeAudio() {
    try {
      if (!audio) audio = new AudioContext();
      if (audio.state === 'suspended') audio.resume();
    } catch (e) {
      audio = null;  // no sound device: the bell stays silent
    }
  }

  // A bell while one sounds goes on sounding, as the speaker would.
  function ring(samples, rate) {
    if (!audio) return;
    if (!bell.buffer || bell.rate !== rate) {
      const buffer = audio.createBuffer(1, samples.length, rate);
      const channel = buffer.getChannelData(0);
      for (let i = 0; i < samples.length; i++) channel[i] = samples[i] / 32768;
      bell = { buffer, rate, ends: 0 };
    }
    const now = audio.currentTime;
    if (bell.ends - now > bell.buffer.duration / 2) return;
    const source = audio.createBufferSource();
    source.buffer = bell.buffer;
    source.connect(audio.destination);
    const at = Math.max(now, bell.ends);
    source.start(at);
    bell.ends = at + bell.buffer.duration;
    status.bells++;
  }

  // ---------------------------------------------------------------- files

  function offer(name, bytes) {
    if (appFile.href) URL.revokeObjectURL(appFile.href);
    appFile.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    appFile.download = name;
    appFile.textContent = `Download ${name}`;
    appFile.hidden = false;
  }

  async function takeOwnFile(file) {
    if (!file) return;
    if (file.size > maxFileBytes) {
      $('#news-source').textContent = `${file.name} is larger than ${maxFileBytes >> 20} MiB: not taken.`;
      return;
    }
    ownNews = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    program = 'newsview';
    history.replaceState(null, '', '?program=newsview');
    showProgram();
    if (compiled) start();
  }

  // ---------------------------------------------------------------- runs

  function stop() {
    if (run) run.stop = true;
    run = null;
  }

  function ended(session, code) {
    if (session !== run) return;
    status.exitCode = code;
    status.state = 'ended';
    status.idle = false;
    exitCode.textContent = `exit code ${code}`;
    exitCode.hidden = false;
    againButton.hidden = false;
    againButton.focus();
  }

  function start() {
    stop();
    wakeAudio();
    const session = { keys: [], stop: false };
    run = session;
    Object.assign(status, {
      state: 'running', frames: 0, pictures: 0, keys: 0, bells: 0, idle: false, exitCode: null, error: null,
      startMs: performance.now(), firstIntroFrameMs: null, announced: '', lines: 0, sent: 0,
    });
    showText(null, 0);
    told = [];
    screenNews.textContent = '';
    clearTyping();
    startButton.hidden = true;
    exitCode.hidden = againButton.hidden = true;
    showCaption('');
    showSquareDots(false);
    if (appFile.href) URL.revokeObjectURL(appFile.href);
    appFile.removeAttribute('href');
    appFile.hidden = true;
    canvas.focus();
    const news = program === 'newsview' ? (ownNews ? ownNews.bytes : shippedNews) : null;
    const page = {
      present: (pixels, width, height, top, bottom) => present(session, pixels, width, height, top, bottom),
      takeKey: () => {
        const key = session.keys.shift();
        if (!key) return null;
        if (session === run) status.keys++;
        return key;
      },
      idle: (idle) => { if (session === run) status.idle = idle; },
      audioRate: () => (audio && audio.state !== 'closed' ? audio.sampleRate : 0),
      bell: (samples, rate) => ring(samples, rate),
      fileWritten: (name, bytes) => { if (session === run) offer(name, bytes); },
      ended: (code) => ended(session, code),
      caption: (text) => { if (session === run) showCaption(text); },
      squareDots: (on) => { if (session === run) showSquareDots(on); },
      text: (text, columns) => { if (session === run) showText(text, columns); },
      stopRequested: () => session.stop,
    };
    createKelwarn({
      arguments: [program],
      page,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance), fail);
        return {};
      },
      // The program's disk: a folder of its own, holding the news file for newsview.
      preRun: [(module) => {
        session.module = module;
        module.FS.mkdir('/dos');
        module.FS.chdir('/dos');
        if (news) module.FS.writeFile('/dos/news1197.klw', news);
      }],
      onAbort: (what) => fail(new Error(String(what))),
    });
  }

  function fail(error) {
    status.state = 'failed';
    status.error = String(error && error.message || error);
    startButton.hidden = false;
    startButton.disabled = true;
    startButton.textContent = `The page cannot run the programs here: ${status.error}`;
  }

  // ---------------------------------------------------------------- keys

  // Keys the browser keeps: reload, its fullscreen, its tools, and the system key's chords.
  const browserKeys = new Set(['F5', 'F11', 'F12']);
  const maxWaitingKeys = 8192;
  const dropped = new Set();  // keys pressed beyond that, whose release is dropped too
  const running = () => run !== null && status.state === 'running';

  // The machine takes every waiting event each frame and keeps what its keyboard would;
  // this bounds only what may come between two frames.
  function send(key) {
    if (!running() || run.keys.length >= maxWaitingKeys) return false;
    run.keys.push(key);
    status.sent++;
    return true;
  }
  const pressKey = (code) => send({ kind: 0, code, text: 0, flags: 0 });
  const releaseKey = (code) => send({ kind: 1, code, text: 0, flags: 0 });
  function tapKey(code) {
    pressKey(code);
    releaseKey(code);
  }
  const sendText = (c) => send({ kind: 3, code: '', text: c.codePointAt(0), flags: 0 });
  function sendLines(lines) {
    if (lines && send({ kind: 4, code: '', text: lines, flags: 0 })) status.lines += lines;
  }

  function pageKey(event, kind) {
    const characters = [...event.key];
    const flags = (event.key === 'Dead' || event.key === 'Process' ? 1 : 0) | (event.ctrlKey ? 2 : 0) |
      (event.altKey ? 4 : 0) | (event.getModifierState('AltGraph') ? 8 : 0) |
      (event.getModifierState('CapsLock') ? 16 : 0) | (event.repeat ? 32 : 0);
    return { kind, code: event.code, text: characters.length === 1 ? characters[0].codePointAt(0) : 0, flags };
  }

  // In the text input, what makes text comes as the input's text, not as keys.
  const makesText = (event) => event.keyCode === 229 || event.key === 'Process' || event.key === 'Unidentified' ||
    event.key === 'Dead' || ([...event.key].length === 1 && !event.ctrlKey && !event.altKey);
  const inputKeys = new Set();  // such keys held, whose release is the input's too

  document.addEventListener('keydown', (event) => {
    if (status.state === 'ready' && !event.repeat && !browserKeys.has(event.code) && !event.metaKey) {
      event.preventDefault();
      start();
      return;
    }
    if (!running() || event.metaKey || browserKeys.has(event.code)) return;
    if (event.ctrlKey && (event.code === 'KeyC' || event.code === 'Insert') && textSelected()) return;  // a copy
    if (event.target === typing) {
      if (typingKey(event)) return;
      if (makesText(event)) {
        inputKeys.add(event.code);
        return;
      }
    }
    event.preventDefault();
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      if (!event.repeat) toggleFullscreen();
      swallowed.add(event.code);
      return;
    }
    if (!send(pageKey(event, 0))) dropped.add(event.code);
  });
  document.addEventListener('keyup', (event) => {
    if (inputKeys.delete(event.code) || swallowed.delete(event.code) || dropped.delete(event.code) || !running()) return;
    event.preventDefault();
    send(pageKey(event, 1));
  });
  window.addEventListener('blur', () => send({ kind: 2, code: '', text: 0, flags: 0 }));

  // ---------------------------------------------------------------- the on-screen keys

  // Each goes to the machine as a press while the finger is on it and a release when it
  // lifts. A touch on them moves no focus, so the phone's keyboard stays up.
  for (const button of document.querySelectorAll('#keys button[data-code]')) {
    const code = button.dataset.code;
    let held = false;
    const release = () => {
      if (!held) return;
      held = false;
      button.classList.remove('down');
      releaseKey(code);
    };
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      if (held || !running()) return;
      held = true;
      button.classList.add('down');
      if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
      pressKey(code);
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) button.addEventListener(type, release);
    // Pressed from the keyboard or by assistive technology: no pointer came first.
    button.addEventListener('click', (event) => { if (event.detail === 0 && !held && running()) tapKey(code); });
    button.addEventListener('touchstart', (event) => event.preventDefault(), { passive: false });
  }

  // ---------------------------------------------------------------- the phone's keyboard

  // The text input the phone's keyboard types into. Its text goes to the machine as typed
  // characters; while the keyboard composes (often with key code 229 and no key presses),
  // what changes in its text is sent as Backspaces and characters, and once no composition
  // is open the input is emptied again.
  let typed = [];  // the characters of the input's text the machine has been given
  let composing = false;
  const typeable = (c) => {
    const module = run && run.module;
    return module && module._page_typeable ? module._page_typeable(c.codePointAt(0)) !== 0 : true;
  };

  function clearTyping() {
    typing.value = '';
    typed = [];
  }

  function sendTyping() {
    const now = [...typing.value].filter(typeable);
    let same = 0;
    while (same < now.length && same < typed.length && now[same] === typed[same]) same++;
    for (let i = same; i < typed.length; i++) tapKey('Backspace');
    for (const c of now.slice(same)) sendText(c);
    typed = now;
    if (!composing) clearTyping();
  }

  // Enter and a Backspace with nothing of the input's to take back are keys of the machine.
  function typingKey(event) {
    if (event.key === 'Enter' || event.keyCode === 13) {
      event.preventDefault();
      if (event.repeat) return true;
      sendTyping();
      composing = false;
      clearTyping();
      tapKey('Enter');
      return true;
    }
    if (event.key === 'Backspace' && !composing && typing.value === '') {
      event.preventDefault();
      tapKey('Backspace');
      return true;
    }
    return false;
  }

  typing.addEventListener('input', sendTyping);
  typing.addEventListener('compositionstart', () => { composing = true; });
  typing.addEventListener('compositionend', () => {
    composing = false;
    sendTyping();
  });

  // For a program whose keys include the keyboard's, once a text screen shows.
  const keyboardKey = $('#type-key');
  function openKeyboard() {
    if (!running() || status.text === null || keyboardKey.hidden) return false;
    typing.focus({ preventScroll: true });
    return true;
  }
  keyboardKey.addEventListener('pointerdown', (event) => event.preventDefault());
  keyboardKey.addEventListener('touchstart', (event) => event.preventDefault(), { passive: false });
  keyboardKey.addEventListener('pointerup', () => {
    if (document.activeElement === typing) typing.blur();
    else openKeyboard();
  });
  keyboardKey.addEventListener('click', (event) => { if (event.detail === 0) openKeyboard(); });

  // ---------------------------------------------------------------- the wheel and swipes

  // The wheel over the screen scrolls three lines a notch (the program decides what a line
  // is, and newsview alone takes them); the page itself never scrolls by it. A notch is
  // one event of tens of pixels (fewer on a scaled screen) or of three lines; a touchpad's
  // stream of small steps makes a notch of each hundred pixels.
  const linesANotch = 3;
  let wheelPixels = 0;
  function wheelLines(event) {
    const dy = event.deltaY;
    if (event.deltaMode === 1) return Math.trunc(dy) || Math.sign(dy);
    if (event.deltaMode === 2) return Math.round(dy * (textRows.length || 25));
    if (Math.abs(dy) >= 20) {
      wheelPixels = 0;
      return Math.sign(dy) * linesANotch * Math.max(1, Math.round(Math.abs(dy) / 120));
    }
    wheelPixels += dy;
    const notches = Math.trunc(wheelPixels / 100);
    wheelPixels -= notches * 100;
    return notches * linesANotch;
  }
  frame.addEventListener('wheel', (event) => {
    if (event.ctrlKey) return;  // the browser's zoom
    event.preventDefault();
    if (running()) sendLines(wheelLines(event));
  }, { passive: false });

  // A vertical swipe on the screen scrolls a line for each text row the finger moves; a
  // fling (the finger still fast as it lifts) goes on by the pages it would have glided,
  // slowing as a page on a phone does. A touch that hardly moves is a tap.
  const flingPxPerMs = 0.5;
  const glideSlowing = 0.002;  // px/ms²
  const tapSlopPx = 10;
  let swipe = null;
  const rowHeight = () => box.height / (textRows.length || 25);

  frame.addEventListener('touchstart', (event) => {
    takeTouch(true);
    if (event.touches.length !== 1) {
      swipe = null;
      return;
    }
    const t = event.touches[0];
    swipe = { x: t.clientX, y: t.clientY, lines: 0, moved: false, at: event.timeStamp, samples: [[event.timeStamp, t.clientY]] };
  }, { passive: true });
  frame.addEventListener('touchmove', (event) => {
    if (!swipe || event.touches.length !== 1) return;
    const t = event.touches[0];
    if (Math.hypot(t.clientX - swipe.x, t.clientY - swipe.y) > tapSlopPx) swipe.moved = true;
    swipe.samples.push([event.timeStamp, t.clientY]);
    const lines = Math.trunc((swipe.y - t.clientY) / rowHeight());
    if (lines !== swipe.lines && running()) {
      sendLines(lines - swipe.lines);
      swipe.lines = lines;
    }
  }, { passive: true });
  frame.addEventListener('touchend', (event) => {
    if (!swipe) return;
    const ended = swipe;
    swipe = null;
    if (!ended.moved) {
      // A tap: no mouse events after it, which would take the focus from the keyboard's input.
      if (event.timeStamp - ended.at < 800 && openKeyboard()) event.preventDefault();
      return;
    }
    // The speed over the last tenth of a second before the finger lifted.
    const y = event.changedTouches[0].clientY;
    const recent = ended.samples.filter(([t]) => event.timeStamp - t <= 100);
    if (!recent.length || !running()) return;
    const [t0, y0] = recent[0];
    const ms = event.timeStamp - t0;
    const speed = ms > 0 ? (y0 - y) / ms : 0;  // px/ms, positive: the finger went up, the text down
    if (Math.abs(speed) < flingPxPerMs) return;
    const glide = speed * speed / (2 * glideSlowing);
    const pages = Math.max(1, Math.round(glide / box.height));
    sendLines(Math.sign(speed) * pages * (textRows.length || 25));
  }, { passive: false });
  frame.addEventListener('touchcancel', () => { swipe = null; });

  // ---------------------------------------------------------------- the rest of the page

  // Fullscreen: the screen and its keys alone. Where the browser has no fullscreen for an
  // element (Safari on an iPhone), the page's own full view: the console laid over the
  // whole viewport, with a control to leave it, so that the control never does nothing.
  const requestFullscreen = consoleBox.requestFullscreen || consoleBox.webkitRequestFullscreen;
  const exitFullscreen = document.exitFullscreen || document.webkitExitFullscreen;
  const fullscreenElement = () => document.fullscreenElement || document.webkitFullscreenElement || null;
  status.fullView = requestFullscreen ? 'fullscreen' : 'page';
  function showFullView(on) {
    status.fullViewOn = on;
    leaveFullView.hidden = !(on && status.fullView === 'page');
    fullscreenButton.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  function toggleFullscreen() {
    if (status.fullView === 'page') {
      const on = !document.body.classList.contains('full-view');
      document.body.classList.toggle('full-view', on);
      showFullView(on);
      return;
    }
    try {
      if (fullscreenElement()) exitFullscreen.call(document);
      else Promise.resolve(requestFullscreen.call(consoleBox)).catch(() => {});
    } catch (e) {
      // A browser that refuses it outright: the page stays as it is.
    }
  }
  for (const type of ['fullscreenchange', 'webkitfullscreenchange']) {
    document.addEventListener(type, () => showFullView(fullscreenElement() === consoleBox));
  }

  startButton.addEventListener('click', () => { if (status.state === 'ready') start(); });
  frame.addEventListener('click', (event) => {
    if (status.state === 'ready') start();
    else if (event.target === canvas) canvas.focus();
  });
  copyButton.addEventListener('click', copyText);
  againButton.addEventListener('click', start);
  fullscreenButton.addEventListener('click', toggleFullscreen);
  leaveFullView.addEventListener('click', toggleFullscreen);
  sharp.addEventListener('change', layout);
  new ResizeObserver(layout).observe(frame);
  document.addEventListener('pointerdown', (event) => { if (event.pointerType === 'touch') takeTouch(true); }, true);
  $('#news-file').addEventListener('change', (event) => takeOwnFile(event.target.files[0]));
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    takeOwnFile(event.dataTransfer.files[0]);
  });

  // The module comes gzip-compressed (a third of its size, whatever the server does),
  // unpacked by the browser as it arrives and compiled as it is unpacked; a browser
  // without the decompression stream takes kelwarn.wasm as it is.
  async function compile() {
    if (typeof DecompressionStream === 'function') {
      const response = await fetch('kelwarn.wasm.gz');
      if (response.ok) {
        const wasm = new Response(response.body.pipeThrough(new DecompressionStream('gzip')),
                                  { headers: { 'Content-Type': 'application/wasm' } });
        return WebAssembly.compileStreaming(wasm);
      }
    }
    try {
      return await WebAssembly.compileStreaming(fetch('kelwarn.wasm'));
    } catch (e) {
      // A server that does not say application/wasm: compile from the bytes.
      const response = await fetch('kelwarn.wasm');
      if (!response.ok) throw new Error(`kelwarn.wasm: ${response.status}`);
      return WebAssembly.compile(await response.arrayBuffer());
    }
  }

  async function load() {
    frame.appendChild(probe);
    takeTouch(navigator.maxTouchPoints > 0 && matchMedia('(any-pointer: coarse)').matches);
    showProgram();
    layout();
    try {
      const news = fetch('news1197.klw').then((r) => {
        if (!r.ok) throw new Error(`news1197.klw: ${r.status}`);
        return r.arrayBuffer();
      });
      [compiled, shippedNews] = await Promise.all([compile(), news.then((b) => new Uint8Array(b))]);
    } catch (e) {
      fail(e);
      return;
    }
    status.state = 'ready';
    status.readyMs = performance.now();
    startButton.disabled = false;
    if (run === null && ownNews) start();
    keepOffline();
  }

  // The site's own files kept by a service worker once the page has them all (its copy
  // fills from the browser's cache, not the network), for visits without the network and
  // a home-screen launch; a new build of the site brings a new worker and a new copy.
  async function keepOffline() {
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
    try {
      await navigator.serviceWorker.register('service-worker.js');
      await navigator.serviceWorker.ready;
      status.offline = 'kept';
    } catch (e) {
      status.offline = 'none';  // a browser that keeps no workers here: online only
    }
  }

  load();
})();
