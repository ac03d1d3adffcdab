/*! divine-logo-aura 1.5.3 | emblem light, float and tilt */
(function () {
  'use strict';

  var VERSION = '1.5.3';
  var MOTES = 40;
  var TILT = 6;
  var SOFTWARE = /SwiftShader|llvmpipe|softpipe|Software|Basic Render|Microsoft Basic/i;
  var DPR_CAP = 2;
  var STIFFNESS = 38;
  var DAMPING = 9;
  var STEP = 1 / 60;
  var FLOAT_SPEED = 1.1;
  var STILL_T = 4;
  var MARGIN = '80px';
  var KEY = '__divineLogoAura';

  // GLSL's smoothstep is undefined for falling edges, so the shaders carry
  // their own Hermite step that works both ways.
  var STEP_FN =
    'float S(float e0, float e1, float x) {' +
    '  float u = clamp((x - e0) / (e1 - e0), 0.0, 1.0);' +
    '  return u * u * (3.0 - 2.0 * u);' +
    '}\n';

  var FLARE_VS =
    'attribute vec2 p;\n' +
    'varying vec2 v;\n' +
    'void main() { v = p; gl_Position = vec4(p, 0.0, 1.0); }\n';

  var FLARE_FS =
    'precision mediump float;\n' +
    'varying vec2 v;\n' +
    'uniform float t;\n' +
    'uniform vec2 asp;\n' +
    STEP_FN +
    'void main() {\n' +
    '  vec2 q = v * asp;\n' +
    '  float d = length(q);\n' +
    '  float a = atan(q.y, q.x);\n' +
    '  float pulse = 0.8 + 0.2 * sin(0.9 * t);\n' +
    '  float rays = pow(abs(cos(9.0 * a + 0.05 * t)), 28.0) * 0.55\n' +
    '             + pow(abs(cos(14.0 * a - 0.03 * t + 1.3)), 40.0) * 0.35;\n' +
    '  float reach = S(1.0, 0.42, d) * S(0.18, 0.5, d);\n' +
    '  float corona = exp(-7.0 * d * d) * 0.30;\n' +
    '  float i = (rays * reach * (0.55 + 0.45 * sin(0.7 * t + 2.0 * a)) * 0.55 + corona) * pulse;\n' +
    '  vec3 c = mix(vec3(0.96, 0.62, 0.04), vec3(1.0, 0.92, 0.65), clamp(1.0 - d, 0.0, 1.0));\n' +
    '  gl_FragColor = vec4(c * i, i);\n' +
    '}\n';

  var MOTE_VS =
    'attribute vec3 m;\n' +
    'uniform float t;\n' +
    'uniform float px;\n' +
    'varying float f;\n' +
    STEP_FN +
    'void main() {\n' +
    '  float life = fract(7.31 * m.x + t * (0.025 + 0.03 * m.y));\n' +
    '  float x = (2.0 * m.z - 1.0) * 0.82 + 0.06 * sin(0.35 * t + 30.0 * m.x);\n' +
    '  float y = -0.95 + 1.95 * life;\n' +
    '  f = S(0.0, 0.18, life) * (1.0 - S(0.7, 1.0, life));\n' +
    '  gl_PointSize = px * (2.5 + 5.5 * m.y);\n' +
    '  gl_Position = vec4(x, y, 0.0, 1.0);\n' +
    '}\n';

  var MOTE_FS =
    'precision mediump float;\n' +
    'varying float f;\n' +
    STEP_FN +
    'void main() {\n' +
    '  float d = distance(gl_PointCoord, vec2(0.5));\n' +
    '  float a = S(0.5, 0.0, d);\n' +
    '  a = a * a * f * 0.85;\n' +
    '  vec3 c = mix(vec3(0.96, 0.62, 0.04), vec3(1.0, 0.95, 0.75), a);\n' +
    '  gl_FragColor = vec4(c * a, a);\n' +
    '}\n';

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function now() {
    return window.performance && performance.now ? performance.now() : Date.now();
  }

  function motionQuery() {
    try {
      return window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
    } catch (e) {
      return null;
    }
  }

  function compile(gl, type, src) {
    var sh = gl.createShader(type);
    gl.shaderSource(sh, src);
    gl.compileShader(sh);
    if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
      var log = gl.getShaderInfoLog(sh) || 'shader did not compile';
      gl.deleteShader(sh);
      throw new Error(log);
    }
    return sh;
  }

  function program(gl, vs, fs, attr, uniforms) {
    var p = gl.createProgram();
    gl.attachShader(p, compile(gl, gl.VERTEX_SHADER, vs));
    gl.attachShader(p, compile(gl, gl.FRAGMENT_SHADER, fs));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) {
      throw new Error(gl.getProgramInfoLog(p) || 'program did not link');
    }
    var out = { p: p, a: gl.getAttribLocation(p, attr), u: {} };
    for (var i = 0; i < uniforms.length; i++) {
      out.u[uniforms[i]] = gl.getUniformLocation(p, uniforms[i]);
    }
    return out;
  }

  function Engine(fig) {
    this.fig = fig;
    this.body = fig.querySelector('.divine-emblem__body') || fig;
    this.mq = motionQuery();
    this.reduced = !!(this.mq && this.mq.matches);
    this.x = 0; this.y = 0;
    this.gx = 0; this.gy = 0;
    this.vx = 0; this.vy = 0;
    this.start = now();
    this.raf = 0;
    // A page opened in a hidden window must not start its loop.
    this.visible = !document.hidden;
    this.onScreen = !('IntersectionObserver' in window);
    this.gl = null;
    this.canvas = null;
    this.flare = null;
    this.motes = null;
    this.quad = null;
    this.points = null;
    this.w = 0; this.h = 0; this.dpr = 1;

    // Float and tilt start at once; the light joins them once the page is on screen.
    this.bind();
    this.draw(now());
    var self = this;
    whenShown(function () { self.lightUp(); });
  }

  // Making a WebGL context costs a few hundred milliseconds on some machines, so the light
  // waits until the page has loaded and drawn its first frame: the splash shows without it.
  function whenShown(fn) {
    if (document.readyState === 'complete') {
      fn();
      return;
    }
    window.addEventListener('load', function () {
      window.requestAnimationFrame(function () { setTimeout(fn, 0); });
    }, { once: true });
  }

  Engine.prototype.lightUp = function () {
    try {
      this.setup();
    } catch (e) {
      this.drop();
    }
    this.state();
    this.resize();
    // A still page draws its one frame again, now with the light; a moving one on its next frame.
    if (this.reduced) this.draw(now());
    else this.request();
  };

  Engine.prototype.setup = function () {
    var canvas = document.createElement('canvas');
    canvas.className = 'divine-emblem__aura';
    canvas.setAttribute('aria-hidden', 'true');
    this.canvas = canvas;

    var soft = !!window.VYRN_GL_ALLOW_SOFTWARE;
    var opts = {
      alpha: true,
      premultipliedAlpha: true,
      antialias: false,
      powerPreference: 'low-power',
      failIfMajorPerformanceCaveat: !soft
    };
    var gl = null;
    try {
      gl = canvas.getContext('webgl', opts) || canvas.getContext('experimental-webgl', opts);
    } catch (e) {
      gl = null;
    }
    if (!gl) throw new Error('no webgl');
    this.gl = gl;

    var name = String(gl.getParameter(gl.RENDERER) || '');
    if (/^webkit webgl$/i.test(name)) {
      var info = gl.getExtension('WEBGL_debug_renderer_info');
      if (info) name = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) || name);
    }
    if (!soft && SOFTWARE.test(name)) throw new Error('software renderer');

    this.fig.insertBefore(canvas, this.fig.firstChild);

    this.flare = program(gl, FLARE_VS, FLARE_FS, 'p', ['t', 'asp']);
    this.motes = program(gl, MOTE_VS, MOTE_FS, 'm', ['t', 'px']);

    this.quad = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);

    var seeds = new Float32Array(MOTES * 3);
    for (var i = 0; i < seeds.length; i++) seeds[i] = Math.random();
    this.points = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.points);
    gl.bufferData(gl.ARRAY_BUFFER, seeds, gl.STATIC_DRAW);

    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);

    var self = this;
    canvas.addEventListener('webglcontextlost', function (e) {
      e.preventDefault();
      self.gl = null;
      self.removeCanvas();
      self.state();
    }, false);
  };

  Engine.prototype.removeCanvas = function () {
    var c = this.canvas;
    this.canvas = null;
    if (c && c.parentNode) c.parentNode.removeChild(c);
  };

  // Releases a refused or broken context at once instead of waiting for GC.
  Engine.prototype.drop = function () {
    var gl = this.gl;
    this.gl = null;
    if (gl) {
      try {
        var lose = gl.getExtension('WEBGL_lose_context');
        if (lose) lose.loseContext();
      } catch (e) { /* already gone */ }
    }
    this.removeCanvas();
  };

  Engine.prototype.state = function () {
    var s = this.reduced ? 'static' : this.gl ? 'ready' : 'no-webgl';
    this.fig.setAttribute('data-aura-state', s);
  };

  Engine.prototype.resize = function () {
    if (!this.gl || !this.canvas) return;
    var r = this.fig.getBoundingClientRect();
    var dpr = Math.min(window.devicePixelRatio || 1, DPR_CAP);
    this.dpr = dpr;
    this.w = Math.max(1, Math.round(r.width * dpr));
    this.h = Math.max(1, Math.round(r.height * dpr));
    this.canvas.width = this.w;
    this.canvas.height = this.h;
    this.gl.viewport(0, 0, this.w, this.h);
  };

  Engine.prototype.request = function () {
    if (this.raf || this.reduced || !this.visible || !this.onScreen) return;
    var self = this;
    this.raf = window.requestAnimationFrame(function (ts) {
      self.raf = 0;
      self.draw(ts);
    });
  };

  Engine.prototype.cancel = function () {
    if (this.raf) window.cancelAnimationFrame(this.raf);
    this.raf = 0;
  };

  Engine.prototype.draw = function (ts) {
    var reduced = this.reduced;
    var t = reduced ? STILL_T : (ts - this.start) / 1000;

    this.vx += (STIFFNESS * (this.gx - this.x) - DAMPING * this.vx) * STEP;
    this.x += this.vx * STEP;
    this.vy += (STIFFNESS * (this.gy - this.y) - DAMPING * this.vy) * STEP;
    this.y += this.vy * STEP;

    if (!reduced) {
      var h = this.fig.offsetHeight || 300;
      var bob = Math.sin(FLOAT_SPEED * t) * Math.min(8, 0.018 * h);
      this.body.style.transform =
        'translate3d(0px, ' + bob.toFixed(2) + 'px, 0px) ' +
        'rotateX(' + this.x.toFixed(3) + 'deg) rotateY(' + this.y.toFixed(3) + 'deg)';
    }

    this.light(t);

    if (!reduced) this.request();
  };

  Engine.prototype.light = function (t) {
    var gl = this.gl;
    if (!gl) return;
    var w = this.w || 1;
    var h = this.h || 1;

    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);

    var a = w / h;
    var f = this.flare;
    gl.useProgram(f.p);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.enableVertexAttribArray(f.a);
    gl.vertexAttribPointer(f.a, 2, gl.FLOAT, false, 0, 0);
    gl.uniform1f(f.u.t, t);
    if (a >= 1) gl.uniform2f(f.u.asp, a, 1);
    else gl.uniform2f(f.u.asp, 1, 1 / a);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.disableVertexAttribArray(f.a);

    var m = this.motes;
    var dpr = this.dpr;
    gl.useProgram(m.p);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.points);
    gl.enableVertexAttribArray(m.a);
    gl.vertexAttribPointer(m.a, 3, gl.FLOAT, false, 0, 0);
    gl.uniform1f(m.u.t, t);
    gl.uniform1f(m.u.px, dpr * Math.max(0.8, Math.min(w, h) / dpr / 420));
    gl.drawArrays(gl.POINTS, 0, MOTES);
    gl.disableVertexAttribArray(m.a);
  };

  Engine.prototype.still = function () {
    this.cancel();
    this.body.style.transform = '';
    this.draw(now());
  };

  Engine.prototype.bind = function () {
    var self = this;
    var fig = this.fig;
    var zone = (fig.closest && fig.closest('[data-divine-zone]')) || fig;

    zone.addEventListener('pointermove', function (e) {
      if (self.reduced) return;
      var r = fig.getBoundingClientRect();
      var hw = r.width / 2;
      var hh = r.height / 2;
      // A collapsed figure has no centre to lean toward.
      if (!(hw > 0 && hh > 0)) return;
      var nx = (e.clientX - (r.left + hw)) / hw;
      var ny = (e.clientY - (r.top + hh)) / hh;
      self.gy = clamp(nx * TILT, -TILT, TILT);
      self.gx = clamp(-ny * TILT, -TILT, TILT);
      self.request();
    }, { passive: true });

    zone.addEventListener('pointerleave', function () {
      self.gx = 0;
      self.gy = 0;
      self.request();
    }, { passive: true });

    var mq = this.mq;
    if (mq) {
      var onMotion = function () {
        self.reduced = !!mq.matches;
        self.state();
        if (self.reduced) self.still();
        else self.request();
      };
      if (mq.addEventListener) mq.addEventListener('change', onMotion);
      else if (mq.addListener) mq.addListener(onMotion);
    }

    document.addEventListener('visibilitychange', function () {
      self.visible = !document.hidden;
      self.request();
    });

    if ('ResizeObserver' in window) {
      new ResizeObserver(function () {
        self.resize();
        if (self.reduced) self.draw(now());
        else self.request();
      }).observe(fig);
    }

    if ('IntersectionObserver' in window) {
      new IntersectionObserver(function (entries) {
        var on = false;
        for (var i = 0; i < entries.length; i++) {
          if (entries[i].isIntersecting) on = true;
        }
        self.onScreen = on;
        self.request();
      }, { rootMargin: MARGIN }).observe(fig);
    }
  };

  function mountAll(root) {
    root = root || document;
    var list = [];
    if (root.nodeType === 1 && root.hasAttribute('data-divine-emblem')) list.push(root);
    var found = root.querySelectorAll ? root.querySelectorAll('[data-divine-emblem]') : [];
    for (var i = 0; i < found.length; i++) list.push(found[i]);
    for (var j = 0; j < list.length; j++) {
      var fig = list[j];
      if (fig[KEY]) continue;
      try {
        fig[KEY] = new Engine(fig);
      } catch (e) {
        // The still emblem in the markup is complete on its own.
      }
    }
  }

  window.DivineLogoAura = { version: VERSION, mountAll: mountAll };

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { mountAll(document); });
  } else {
    mountAll(document);
  }
})();
