/* Warns on the console when Internet Explorer renders the page in the mode of an older
   version than it is (compatibility view, developer tools), which breaks the layout. */
(function () {
    'use strict';
    var trident = /Trident\/(\d+)\./.exec(window.navigator.userAgent);
    var mode = document.documentMode;
    if (!trident || !mode || !window.console || !window.console.warn) {
        return;
    }
    var actual = parseInt(trident[1], 10) + 4;  // Trident 4 is Internet Explorer 8
    if (mode < actual) {
        window.console.warn('此页面正以 IE' + mode + ' 模拟模式显示（浏览器为 IE' + actual +
            '），显示可能不正确，请关闭兼容性视图。');
    }
})();
