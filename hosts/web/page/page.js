// The page around the programs: it loads the module once, starts a program on a click or
// a key (sound and focus need the visitor's gesture), hands the machine the page's keys,
// draws what the web host presents, and offers the files a program writes.
// window.kelwarnPage tells how the run goes: its state, the frames and pictures shown,
// the key events the machine has taken, the bells rung, whether the program waits for a
// key with none left to take, and when (ms since navigation) the page was ready, the run
// started and the intro's first picture came.
'use strict';

(() => {
  const $ = (selector) => document.querySelector(selector);
  const canvas = $('#screen');
  // Desynchronized: the picture goes to the screen without waiting on the page's compositing
  // (a third less of the page's CPU time at 70 pictures a second).
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const frame = $('#frame');
  const startButton = $('#start');
  const againButton = $('#again');
  const exitCode = $('#exit-code');
  const appFile = $('#app-file');
  const sharp = $('#sharp');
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
    startButton.textContent = `Click or press a key to start ${program}`;
  }

  // What the news file says of itself (its SAUCE title, author and group), beside the picture.
  function showCaption(text) {
    status.caption = text;
    const caption = $('#news-caption');
    caption.textContent = text;
    caption.hidden = !text;
  }

  // ---------------------------------------------------------------- the picture

  // The largest 4:3 box the stage holds; sharp pixels: every scan line the same whole
  // number of device pixels, the width kept at 4:3.
  function layout() {
    const fullscreen = document.fullscreenElement === frame;
    const width = fullscreen ? window.innerWidth : frame.parentElement.clientWidth;
    const height = fullscreen ? window.innerHeight : Math.max(300, window.innerHeight - 140);
    let h = Math.min(height, width * 3 / 4);
    if (sharp.checked) {
      const ratio = window.devicePixelRatio || 1;
      h = Math.max(1, Math.floor(h * ratio / 400)) * 400 / ratio;
    }
    canvas.style.height = `${h}px`;
    canvas.style.width = `${h * 4 / 3}px`;
    frame.style.height = fullscreen ? '' : `${h}px`;
    frame.style.width = fullscreen ? '' : `${h * 4 / 3}px`;
    canvas.classList.toggle('sharp', sharp.checked);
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
    }
    if (!image || image.data.buffer !== pixels.buffer || image.data.byteOffset !== pixels.byteOffset ||
        image.width !== width || image.height !== height) {
      image = new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length), width, height);
    }
    context.putImageData(image, 0, 0, 0, top, width, bottom - top);
    status.pictures++;
    if (width === 640 && status.firstIntroFrameMs === null) status.firstIntroFrameMs = performance.now();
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
      startMs: performance.now(), firstIntroFrameMs: null,
    });
    startButton.hidden = true;
    exitCode.hidden = againButton.hidden = true;
    showCaption('');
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

  function pageKey(event, kind) {
    const characters = [...event.key];
    const flags = (event.key === 'Dead' || event.key === 'Process' ? 1 : 0) | (event.ctrlKey ? 2 : 0) |
      (event.altKey ? 4 : 0) | (event.getModifierState('AltGraph') ? 8 : 0) |
      (event.getModifierState('CapsLock') ? 16 : 0) | (event.repeat ? 32 : 0);
    return { kind, code: event.code, text: characters.length === 1 ? characters[0].codePointAt(0) : 0, flags };
  }

  document.addEventListener('keydown', (event) => {
    if (status.state === 'ready' && !event.repeat && !browserKeys.has(event.code) && !event.metaKey) {
      event.preventDefault();
      start();
      return;
    }
    if (!run || status.state !== 'running' || event.metaKey || browserKeys.has(event.code)) return;
    event.preventDefault();
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      if (!event.repeat) toggleFullscreen();
      swallowed.add(event.code);
      return;
    }
    // The machine takes every waiting event each frame and keeps what its keyboard would;
    // this bounds only what may come between two frames.
    if (run.keys.length >= maxWaitingKeys) {
      dropped.add(event.code);
      return;
    }
    run.keys.push(pageKey(event, 0));
  });
  document.addEventListener('keyup', (event) => {
    if (swallowed.delete(event.code) || dropped.delete(event.code) || !run || status.state !== 'running') return;
    event.preventDefault();
    run.keys.push(pageKey(event, 1));
  });
  window.addEventListener('blur', () => { if (run) run.keys.push({ kind: 2, code: '', text: 0, flags: 0 }); });

  // ---------------------------------------------------------------- the rest of the page

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (frame.requestFullscreen) frame.requestFullscreen().catch(() => {});
  }

  startButton.addEventListener('click', () => { if (status.state === 'ready') start(); });
  canvas.addEventListener('click', () => { if (status.state === 'ready') start(); else canvas.focus(); });
  againButton.addEventListener('click', start);
  $('#fullscreen').addEventListener('click', toggleFullscreen);
  sharp.addEventListener('change', layout);
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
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

  async function compile() {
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
  }

  load();
})();
