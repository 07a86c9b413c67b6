/* Windows Phone 8 with Internet Explorer 10 reports the screen's physical width as
   device-width; letting the viewport follow the layout instead keeps the page readable. */
(function () {
    'use strict';
    if (!/IEMobile\/10\.0/.test(window.navigator.userAgent)) {
        return;
    }
    var style = document.createElement('style');
    style.appendChild(document.createTextNode('@-ms-viewport{width:auto!important}'));
    document.getElementsByTagName('head')[0].appendChild(style);
})();
